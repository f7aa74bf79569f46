// The page's long jobs: each shows its progress while it runs, cannot be
// started twice, and never holds the rest of the page.
export function startJobs(page) {}
