#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace orvo::test {

// The pictures in the README are grabs made by tests; ORVO_UPDATE_DOCS_IMAGES=1 with
// ORVO_TEST_SOURCE_DIR set to the checkout writes them into its docs/.
inline void saveDocsPicture(const QImage &image, const QString &name)
{
    const QString sourceDir = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (qEnvironmentVariable("ORVO_UPDATE_DOCS_IMAGES") == QStringLiteral("1") &&
        !sourceDir.isEmpty()) {
        QDir(sourceDir).mkpath(QStringLiteral("docs"));
        EXPECT_TRUE(image.save(sourceDir + QStringLiteral("/docs/") + name));
    }
}

} // namespace orvo::test
