// The window draws every `title` attribute as a native tooltip above the page, over open
// drop-downs included; the page shows its own tooltips, so titles (also those the component
// library sets on select boxes) are removed as they appear.

function strip(node: Node): void {
  if (!(node instanceof Element)) return;
  if (node.hasAttribute("title")) node.removeAttribute("title");
  for (const titled of node.querySelectorAll("[title]")) titled.removeAttribute("title");
}

/** Removes the `title` attributes under `root`, now and whenever one is added or set. */
export function suppressNativeTooltips(root: Element): MutationObserver {
  strip(root);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") strip(record.target);
      else record.addedNodes.forEach(strip);
    }
  });
  observer.observe(root, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["title"],
  });
  return observer;
}
