// The peer of the sheet grid's copy: SheetJS writes the first sheet of a workbook as
// tab-separated text. Prints the milliseconds of the best of RUNS conversions (the reading of
// the file is not counted).
//   node bench/sheetjs/sheet_to_tsv.js FILE [RUNS]
const XLSX = require("xlsx");

const file = process.argv[2];
const runs = Number(process.argv[3] || 3);
const workbook = XLSX.readFile(file, { dense: false });
const sheet = workbook.Sheets[workbook.SheetNames[0]];
let best = Infinity;
let length = 0;
for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const text = XLSX.utils.sheet_to_csv(sheet, { FS: "\t" });
    const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    length = text.length;
    best = Math.min(best, elapsed);
}
console.log(best.toFixed(3) + " " + length);
