// Placeholder: the similarity patch script is written separately and replaces this file.
// It is embedded into the bridge at build time and evaluated in the page on every "ready".
