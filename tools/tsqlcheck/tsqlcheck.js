#!/usr/bin/env node
// Parses SQL texts with a T-SQL grammar and says which do not parse, or hold a "--" comment.
//
// Input (the files named, or standard input): one text per line, "NAME<TAB>TEXT", as
// tsqlcheck_texts writes the texts of the collection file's cursors. Blank lines are skipped.
// Exit status: 0 when every text parses, 1 when one does not, 2 for bad input.
'use strict';

const fs = require('fs');
const { antlr4tsSQL, SQLDialect } = require('antlr4ts-sql');

const grammar = new antlr4tsSQL(SQLDialect.TSQL);

// The grammar's messages list every token it expected; the start of one is enough to find
// the fault.
const kMessageMax = 160;

function parseErrors(text) {
  const errors = [];
  const listener = {
    syntaxError: (_recognizer, _symbol, line, column, message) => {
      const cut = message.length > kMessageMax ? message.slice(0, kMessageMax) + ' ...' : message;
      errors.push(`${line}:${column + 1} ${cut}`);
    },
  };
  const tokens = grammar.getTokens(text, [listener]);
  grammar.getParseTree(grammar.getParser(tokens, [listener]));
  // A text is one line as the server gets it: a "--" comment would take the rest of it, which
  // the grammar passes over unseen.
  const vocabulary = tokens.tokenSource.vocabulary;
  for (const token of tokens.getTokens()) {
    if (vocabulary.getSymbolicName(token.type) === 'LINE_COMMENT')
      errors.push(`${token.line}:${token.charPositionInLine + 1} a -- comment takes the rest of the text`);
  }
  return errors;
}

function readInputs(names) {
  if (names.length === 0) return [{ name: '-', text: fs.readFileSync(0, 'utf8') }];
  return names.map((name) => ({ name, text: fs.readFileSync(name, 'utf8') }));
}

function main(argv) {
  let inputs;
  try {
    inputs = readInputs(argv);
  } catch (e) {
    process.stderr.write(`tsqlcheck: ${e.message}\n`);
    return 2;
  }
  let checked = 0;
  let failed = 0;
  for (const input of inputs) {
    const lines = input.text.split('\n');
    for (let i = 0; i < lines.length; i++) {
      const line = lines[i].replace(/\r$/, '');
      if (line.trim() === '') continue;
      const tab = line.indexOf('\t');
      if (tab <= 0) {
        process.stderr.write(`tsqlcheck: ${input.name}:${i + 1}: expected NAME<TAB>TEXT\n`);
        return 2;
      }
      const name = line.slice(0, tab);
      const text = line.slice(tab + 1);
      checked++;
      const errors = parseErrors(text);
      if (errors.length === 0) continue;
      failed++;
      process.stdout.write(`FAIL ${name}: ${text}\n`);
      for (const error of errors) process.stdout.write(`  ${error}\n`);
    }
  }
  process.stdout.write(`tsqlcheck: ${checked} texts, ${failed} failed\n`);
  if (checked === 0) {
    process.stderr.write('tsqlcheck: no texts to check\n');
    return 2;
  }
  return failed === 0 ? 0 : 1;
}

process.exitCode = main(process.argv.slice(2));
