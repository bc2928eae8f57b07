#include "platform/safe_file.h"

#include <gtest/gtest.h>

namespace {

// A name is cleaned to one that stays in its folder and has no blank at either end, also where
// a removed character stood next to the blank.
TEST(CleanFileName, RemovesWhatANameCannotHoldThenTheBlanksAtItsEnds) {
    const struct {
        const char* typed;
        const char* cleaned;
    } cases[] = {
        {"Lab A_run1.log", "Lab A_run1.log"},
        {"  \tlead and trail \n", "lead and trail"},
        {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"name /", "name"},
        {"/ name", "name"},
        {"..\\../x", "....x"},
        {" / ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CleanFileName(QString::fromLatin1(c.typed)),
                  QString::fromLatin1(c.cleaned))
            << c.typed;
    }
    EXPECT_EQ(platform::CleanFileName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
              QStringLiteral("ab"));
}

}  // namespace
