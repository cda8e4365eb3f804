// Highlights `code` and flattens highlight.js's token trees into numbers, walked without
// recursion: n >= 0 is a text run of n UTF-16 units, -1 closes a node, -2 opens a node without a
// scope and -(k + 3) opens a node with scopes[k]. Returned as JSON text: one string crosses into
// C++ instead of one call per token.
//
// The text goes to the highlighter in slices of about 4,096 units cut after a line feed (or, in a
// very long line, after a blank or a comma), each slice continuing in the mode where the one
// before it ended. The engine's regular expressions cost time in proportion to the whole string
// on every match, so one pass over a 1 MiB text grew with the square of its length; slices keep
// each match's cost bounded. Only a pattern that would match across a cut sees the two halves
// apart.
const orvoSliceUnits = 4096;

function orvoSliceEnd(code, from) {
    const wanted = from + orvoSliceUnits;
    if (wanted >= code.length)
        return code.length;
    const feed = code.indexOf('\n', wanted);
    if (feed >= 0 && feed < wanted + orvoSliceUnits)
        return feed + 1;
    for (let at = wanted; at < code.length && at < wanted + 256; ++at) {
        const unit = code.charCodeAt(at);
        if (unit === 0x20 || unit === 0x2C || unit === 0x09)
            return at + 1;
    }
    return wanted;
}

function orvoWalk(root, scopes, index, ops) {
    const stack = [{ node: root, next: 0 }];
    while (stack.length > 0) {
        const top = stack[stack.length - 1];
        const children = top.node.children || [];
        if (top.next >= children.length) {
            stack.pop();
            if (stack.length > 0)
                ops.push(-1);
            continue;
        }
        const child = children[top.next++];
        if (typeof child === 'string') {
            if (child.length > 0)
                ops.push(child.length);
            continue;
        }
        const scope = child.scope || child.kind || null;
        if (scope === null) {
            ops.push(-2);
        } else {
            let k = index.get(scope);
            if (k === undefined) {
                k = scopes.length;
                scopes.push(scope);
                index.set(scope, k);
            }
            ops.push(-(k + 3));
        }
        stack.push({ node: child, next: 0 });
    }
}

function orvoHighlight(code, language) {
    const scopes = [];
    const index = new Map();
    const ops = [];
    let continuation;
    let from = 0;
    do {
        const to = orvoSliceEnd(code, from);
        const result = hljs.orvoHighlightSlice(language, code.substring(from, to), true,
                                               continuation);
        continuation = result._top;
        const emitter = result._emitter;
        orvoWalk(emitter.rootNode || emitter.root, scopes, index, ops);
        from = to;
    } while (from < code.length);
    return JSON.stringify([scopes, ops]);
}
