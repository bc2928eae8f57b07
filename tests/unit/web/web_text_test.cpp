// What a hostile instrument name becomes in a page, and the token comparison.

#include <gtest/gtest.h>

#include <QString>

#include "web/fleet_view.h"
#include "web/web_text.h"

namespace {

TEST(EscapeMarkup, HostileTextsCannotBecomeMarkup) {
    // A text that looks escaped already is escaped again, so it shows as it was typed. Line ends
    // and tabs become references, since an XML reader would turn them into blanks inside an
    // attribute. The literals are split after a hex escape because the "b" of "bell" would be read
    // as one more hex digit.
    const struct {
        QString text;
        QByteArray escaped;
    } cases[] = {
        {QStringLiteral("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {QStringLiteral("a\"b'c"), "a&quot;b&#39;c"},
        {QStringLiteral("Tom & Jerry &amp;"), "Tom &amp; Jerry &amp;amp;"},
        {QStringLiteral("line\r\nSet-Cookie: x\tend"), "line&#13;&#10;Set-Cookie: x&#9;end"},
        // Not allowed in XML even as references, so an SVG with them would not load.
        {QStringLiteral("nul\x01"
                        "bell\x07"
                        "del\x7f"),
         "nul\xef\xbf\xbd"
         "bell\xef\xbf\xbd"
         "del\xef\xbf\xbd"},
        {QStringLiteral("Gr\u00fc\u00dfe \U0001F600"),
         "Gr\xc3\xbc\xc3\x9f"
         "e \xf0\x9f\x98\x80"},
        {QString(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(web::EscapeMarkup(c.text), c.escaped) << qPrintable(c.text);
    }
}

TEST(EqualInConstantTime, ComparesWholeValuesOfAnyLength) {
    EXPECT_TRUE(web::EqualInConstantTime("secret-token-123", "secret-token-123"));
    // Differs in the last byte alone; the next two are a shorter prefix and an empty value.
    EXPECT_FALSE(web::EqualInConstantTime("secret-token-123", "secret-token-124"));
    EXPECT_FALSE(web::EqualInConstantTime("secret-token-123", "secret-token-12"));
    EXPECT_FALSE(web::EqualInConstantTime("secret-token-123", ""));
    EXPECT_TRUE(web::EqualInConstantTime("", ""));
}

TEST(FleetSummary, CountsConnectedRedLostAndNotAnswering) {
    std::vector<web::FleetRow> rows(6);
    const char* lamps[] = {"green", "red", "lost", "not-answering", "red", "disconnected"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].lamp = QLatin1String(lamps[i]);
        // Lost and disconnected are the two lamps without a connection, so four of the six rows
        // are connected, the one not answering among them.
        rows[i].connected =
            rows[i].lamp != QLatin1String("lost") && rows[i].lamp != QLatin1String("disconnected");
    }
    EXPECT_EQ(web::SummaryText(web::SummaryOf(rows)),
              QStringLiteral("connected 4/6 \u00b7 red 2 \u00b7 lost 1 \u00b7 not answering 1"));
    // Leaves the green row. Red and lost are still shown at 0, while the part for not answering
    // goes.
    rows.resize(1);
    EXPECT_EQ(web::SummaryText(web::SummaryOf(rows)),
              QStringLiteral("connected 1/1 \u00b7 red 0 \u00b7 lost 0"));
}

}  // namespace
