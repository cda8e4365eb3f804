// The peer of the highlighting bench: highlight.js under node on the same text, timed inside the
// process so that node's start is not counted. Prints the milliseconds of the fastest of N runs.
//   node bench/highlight_node.js FILE LANGUAGE [RUNS]
const fs = require('fs');
const path = require('path');
const hljs = require(path.join(__dirname, '../third_party/highlightjs/node_modules/highlight.js/lib/core.js'));
const [file, language, runs = '3'] = process.argv.slice(2);
hljs.registerLanguage(language,
    require(path.join(__dirname, '../third_party/highlightjs/node_modules/highlight.js/lib/languages', language + '.js')));
const code = fs.readFileSync(file, 'utf8');
let best = Infinity;
for (let i = 0; i < Number(runs); ++i) {
    const started = process.hrtime.bigint();
    const result = hljs.highlight(code, { language, ignoreIllegals: true });
    if (result.value.length === 0 && code.length > 0)
        process.exit(1);
    best = Math.min(best, Number(process.hrtime.bigint() - started) / 1e6);
}
console.log(best.toFixed(1));
