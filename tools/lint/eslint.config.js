// The linter's rules for the project's own scripts: the page (frontend/), the shell's script
// interface, and the node tests that drive the page and the shell. Run from the tree's root by
// scripts/check-format.sh.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

// Patterns below are relative to the tree's root.
const basePath = require('node:path').join(__dirname, '../..');

// Faults, not taste: the formatter owns the layout.
const rules = {
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
  eqeqeq: ['error', 'always', { null: 'ignore' }],
  'no-var': 'error',
  'no-shadow-restricted-names': 'error',
  'no-implicit-globals': 'error',
};

module.exports = [
  { basePath, ignores: ['**/node_modules/**', 'frontend/js/skinview3d.bundle.js', 'build*/**'] },
  {
    basePath,
    // The page's scripts; its own script is read as the build joins it (scripts/check-format.sh).
    files: ['frontend/js/**/*.js', 'tools/lint/.page/js/*.js'],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        // bridge.js defines these on the window for the scripts after it.
        launcherAPI: 'readonly',
        electronAPI: 'readonly',
      },
    },
    rules: { ...js.configs.recommended.rules, ...rules },
  },
  {
    basePath,
    files: ['src/app/resources/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      // The web channel's client script runs first in the same world.
      globals: { ...globals.browser, qt: 'readonly', QWebChannel: 'readonly' },
    },
    rules: { ...js.configs.recommended.rules, ...rules },
  },
  {
    basePath,
    files: ['tests/page/**/*.js', 'tests/shell/**/*.js', 'tools/lint/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'commonjs',
      globals: { ...globals.node },
    },
    rules: { ...js.configs.recommended.rules, ...rules },
  },
];
