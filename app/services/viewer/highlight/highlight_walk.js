// Highlights `code` and flattens highlight.js's token tree into numbers, walked without
// recursion: n >= 0 is a text run of n UTF-16 units, -1 closes a node, -2 opens a node without a
// scope and -(k + 3) opens a node with scopes[k]. Returned as JSON text: one string crosses into
// C++ instead of one call per token.
function orvoHighlight(code, language) {
    const result = hljs.highlight(code, { language: language, ignoreIllegals: true });
    const emitter = result._emitter;
    const root = emitter.rootNode || emitter.root;
    const scopes = [];
    const index = new Map();
    const ops = [];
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
    return JSON.stringify([scopes, ops]);
}
