// The peer of read_document: mammoth reading a document's raw text.
//   node bench/mammoth/docx_text.js FILE
// Prints the time from the file to the text, after the module is loaded.
const mammoth = require(__dirname + '/node_modules/mammoth');
const start = process.hrtime.bigint();
mammoth.extractRawText({path: process.argv[2]}).then(result => {
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    console.log(`mammoth text: ${ms.toFixed(0)} ms, ${result.value.length} characters`);
});
