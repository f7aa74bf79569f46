// A downloaded page for the update test that breaks as it starts: it throws
// before it mounts, so the loader must give it up in the same launch.
throw new Error("the page @BUILD@ broke as it started");
