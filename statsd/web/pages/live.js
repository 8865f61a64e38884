'use strict';
// Shared by the pages: building elements with text only, and formatting figures.
const Live = {
  // An element with text: names and ids are always text, never markup.
  el(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = String(text);
    if (className) node.className = className;
    return node;
  },
  whole(value) {
    return String(Math.round(Number(value) || 0));
  },
  clock(seconds) {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  },
  ago(iso) {
    const seconds = Math.max(0, (Date.now() - Date.parse(iso)) / 1000);
    if (seconds < 60) return 'just now';
    if (seconds < 3600) return Math.floor(seconds / 60) + ' min ago';
    if (seconds < 86400) return Math.floor(seconds / 3600) + ' h ago';
    return new Date(iso).toLocaleDateString();
  },
  playerName(names, index) {
    const name = names && names[index];
    return name ? name : 'Player ' + (index + 1);
  },
};
