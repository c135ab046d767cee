// ESLint for the page's three scripts. They are classic scripts sharing one global scope
// (logic.js, then store.js, then ui.js), so each file's top-level declarations are declared as
// globals for the others: a misspelt or removed name then fails here instead of in the panel.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const js = require('@eslint/js');
const globals = require('globals');

const page = path.join(__dirname, '..', '..', 'page');
const scripts = ['logic.js', 'store.js', 'ui.js'];

// Top-level `var`, `let`, `const`, `function` and `class` names (declarations at column 0).
const shared = {};
for (const file of scripts) {
  const source = fs.readFileSync(path.join(page, file), 'utf8');
  for (const m of source.matchAll(/^(?:var|let|const|function\*?|async function|class)\s+([A-Za-z_$][\w$]*)/gm)) {
    shared[m[1]] = 'writable';
  }
}

module.exports = [
  {
    basePath: page,
    files: scripts,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, ...shared, module: 'readonly' },
    },
    rules: {
      ...js.configs.recommended.rules,
      // A top-level name is used by another script; only unused locals and arguments are faults.
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
      // The shared names are declared in their own file too; that is where they belong.
      'no-redeclare': ['error', { builtinGlobals: false }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      // The sanitisers match control characters on purpose; escapes inside classes are style.
      'no-control-regex': 'off',
      'no-useless-escape': 'off',
    },
  },
  {
    // The feed's overlay pages (src/platform/soup/overlay/): classic scripts of their own, each
    // page inlining feed.js, then show.js, which uses the feed's one global.
    basePath: path.join(__dirname, '..', '..', 'src', 'platform', 'soup', 'overlay'),
    files: ['feed.js', 'show.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser },
    },
    rules: {
      ...js.configs.recommended.rules,
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  {
    // The page's worker: logic.js's names come in through importScripts.
    basePath: page,
    files: ['library_worker.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.worker, ...shared },
    },
    rules: {
      ...js.configs.recommended.rules,
      'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }],
    },
  },
];
