#include "core/module_library.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The file of the Qt Core library this program runs with: a real library with a known entry.
QString qtCoreFile()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&qVersion), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

TEST(ModuleLibrary, FindsTheEntryOrSaysWhyNot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notALibrary = dir.filePath(QStringLiteral("libNotALibrary.so"));
    QFile text(notALibrary);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text, not a shared object\n");
    text.close();
    ASSERT_FALSE(qtCoreFile().isEmpty());

    struct Case {
        QString file;
        const char *entry;
        bool found;
        QString failure; // the exact sentence, or empty when only its presence is checked
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("libMissing.so")), "anything", false,
         QStringLiteral("there is no such file")},
        {notALibrary, "anything", false, {}},
        {qtCoreFile(), "orvo_no_such_entry", false,
         QStringLiteral("it has no entry orvo_no_such_entry")},
        {qtCoreFile(), "qVersion", true, {}},
    };
    for (const Case &c : cases) {
        QLibrary library(c.file);
        QString failure = QStringLiteral("left from before");
        const QFunctionPointer entry = loadModuleEntry(library, c.entry, failure);
        EXPECT_EQ(entry != nullptr, c.found) << c.file.toStdString() << " " << c.entry;
        if (c.found)
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        else if (c.failure.isEmpty())
            EXPECT_FALSE(failure.isEmpty() || failure == QStringLiteral("there is no such file"))
                << failure.toStdString();
        else
            EXPECT_EQ(failure, c.failure);
    }
}

void codeOfThisProgram() {}

// The folder of the file that holds the code: Qt Core's for its function, this program's for its
// own; none for an address that no loaded file holds.
TEST(ModuleLibrary, NamesTheFolderOfTheFileThatHoldsTheCode)
{
    EXPECT_EQ(directoryOfCode(reinterpret_cast<const void *>(&qVersion)),
              QFileInfo(qtCoreFile()).absolutePath());
    EXPECT_EQ(directoryOfCode(reinterpret_cast<const void *>(&codeOfThisProgram)),
              QCoreApplication::applicationDirPath());
    const int onTheStack = 0;
    EXPECT_EQ(directoryOfCode(&onTheStack), QString());
}

} // namespace
} // namespace orvo
