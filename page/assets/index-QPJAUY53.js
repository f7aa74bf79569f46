// Stand-in for the notes page: shows that the page and its assets loaded and
// whether the native bridge is present.
const status = document.getElementById("status");
if (status) {
  status.textContent = window.quarl ? "Ready." : "Loaded without the native bridge.";
}
document.documentElement.dataset.loaded = "true";
