// A downloaded page for the update test: it shows a mark that the embedded
// page never shows, with its build, and marks its mount as the embedded
// page's script does.
function mount() {
  const mark = document.createElement("div");
  mark.id = "ota-mark";
  mark.textContent = "Updated page @BUILD@";
  mark.style.cssText =
    "position:fixed;left:40px;top:120px;padding:24px 32px;font:bold 40px sans-serif;" +
    "color:#fff;background:#c2185b;border-radius:8px;z-index:10";
  document.body.append(mark);
  document.getElementById("status").textContent = "Running @BUILD@.";
  document.documentElement.dataset.loaded = "true";
}

// Added by the loader, it may run before the document is parsed.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
