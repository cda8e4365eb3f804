// The SheetJS part of the sheet view's test corpus (make_sheet_corpus.py runs it with NODE_PATH
// at bench/sheetjs/node_modules): two workbooks in the package shapes SheetJS writes, one with
// inline strings and stored parts, one with shared strings and deflated parts.
//   node tests/support/make_sheetjs_workbooks.js OUTDIR
const path = require("path");
const XLSX = require("xlsx");

const out = process.argv[2];

function team() {
    const rows = [
        ["Team hours"],
        ["Name", "Hours", "Rate", "Cost", "Start"],
        ["Ana", 12.5, 80, null, new Date(Date.UTC(2024, 0, 15))],
        ["Bo", 30, 65.5, null, new Date(Date.UTC(2024, 1, 1))],
        ["Chen", 7.25, 120, null, new Date(Date.UTC(2023, 11, 31))],
        ["Total"],
    ];
    const sheet = XLSX.utils.aoa_to_sheet(rows, { cellDates: true, dateNF: "yyyy-mm-dd" });
    let total = 0;
    for (let r = 3; r <= 5; ++r) {
        const cost = sheet["B" + r].v * sheet["C" + r].v;
        total += cost;
        sheet["D" + r] = { t: "n", f: "B" + r + "*C" + r, v: cost, z: "#,##0.00" };
        sheet["C" + r].z = "0.00";
    }
    sheet["D6"] = { t: "n", f: "SUM(D3:D5)", v: total, z: "#,##0.00" };
    sheet["B6"] = { t: "n", f: "SUM(B3:B5)", v: 49.75 };
    sheet["!merges"] = [XLSX.utils.decode_range("A1:E1")];
    sheet["!cols"] = [{ wch: 14 }, { wch: 8 }, { wch: 8 }, { wch: 12 }, { wch: 12 }];
    sheet["!rows"] = [{ hpt: 24 }, undefined, undefined, { hidden: true }];
    return sheet;
}

function kinds() {
    const sheet = XLSX.utils.aoa_to_sheet([
        ["Kind", "Value"],
        ["true", true],
        ["error", null],
        ["share", 0.375],
        ["big", 1234567.891],
        ["text & <markup>", "Grüße, \"quoted\""],
    ]);
    sheet["B3"] = { t: "e", v: 0x07 };
    sheet["B4"].z = "0.0%";
    sheet["B5"].z = "#,##0";
    return sheet;
}

function log() {
    const rows = [["Entry", "Level", "Message"]];
    for (let i = 1; i <= 3000; ++i)
        rows.push([i, ["info", "warn", "error"][i % 3], "event number " + i]);
    return XLSX.utils.aoa_to_sheet(rows);
}

function book() {
    const workbook = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(workbook, team(), "Team");
    XLSX.utils.book_append_sheet(workbook, kinds(), "Kinds & <more>");
    XLSX.utils.book_append_sheet(workbook, log(), "Log");
    return workbook;
}

XLSX.writeFile(book(), path.join(out, "sheetjs-inline.xlsx"), { bookType: "xlsx" });
XLSX.writeFile(book(), path.join(out, "sheetjs-shared.xlsx"),
               { bookType: "xlsx", bookSST: true, compression: true });
