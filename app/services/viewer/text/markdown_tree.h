#pragma once

#include <QString>

#include <utility>
#include <vector>

// The element tree that the Markdown block builder reads: elements named by their HTML tags
// (h1..h6, p, pre, code, blockquote, hr, ul, ol, li, input, table, thead, tbody, tr, th, td,
// section, br, img, strong, em, del, a) and text nodes, made from cmark-gfm's tree with the GFM
// extensions table, strikethrough, autolink and tasklist and with footnotes. Elements nested 16
// levels or deeper already come as one element holding their plain text, so the tree is at most
// 17 levels deep and may be walked recursively.
namespace orvo {

struct MarkdownNode {
    bool isText = false;
    QString tag;  // elements
    QString text; // text nodes
    std::vector<std::pair<QString, QString>> attributes;
    std::vector<MarkdownNode> children;

    QString attribute(const QString &name) const;
    bool hasAttribute(const QString &name) const;
};

// The top-level nodes of `text`. Checks the worker's stop flag at every node.
std::vector<MarkdownNode> parseMarkdownTree(const QString &text);

// Depth first: text nodes' texts and img alt attributes, nothing between nodes.
QString markdownPlainText(const MarkdownNode &node);

bool isMarkdownBlockTag(const QString &tag);

} // namespace orvo
