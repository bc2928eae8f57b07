// The window program's web view: served where the setting WebAddress says, with the supervisor's
// server and rules, and a reason for the operator when it cannot be.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/instrument_collection.h"
#include "session/session_context.h"
#include "shell/web_view_setting.h"
#include "tests/integration/web/web_client.h"
#include "tests/support/temp_settings.h"

namespace {

// Each call reads the setting afresh, so one test can go through no setting, two refused addresses
// and one that is served.
TEST(WindowWebView, ServedWhereTheSettingSaysOrSaysWhyNot) {
    testing_support::TempSettings settings;
    session::CSessionContext context;
    context.installDir = settings.Dir();
    app::CInstrumentCollection instruments(context);
    QString error;
    // A null server has two meanings, told apart by the error: empty when no web view was asked
    // for, filled when one was asked for and could not be given.
    EXPECT_EQ(shell::StartWebViewFromSettings(instruments, nullptr, 5, error), nullptr);
    EXPECT_TRUE(error.isEmpty()) << "no setting, no web view, nothing to say";

    // All interfaces without a token file: the same rule as for the supervisor's server.
    ASSERT_TRUE(
        settings.Store().WriteText(QStringLiteral("WebAddress"), QStringLiteral("0.0.0.0:0")));
    EXPECT_EQ(shell::StartWebViewFromSettings(instruments, nullptr, 5, error), nullptr);
    EXPECT_TRUE(error.contains(QLatin1String("WebTokenFile"))) << qPrintable(error);
    // A host name is refused, not looked up.
    ASSERT_TRUE(settings.Store().WriteText(QStringLiteral("WebAddress"),
                                           QStringLiteral("host.example:80")));
    EXPECT_EQ(shell::StartWebViewFromSettings(instruments, nullptr, 5, error), nullptr);
    EXPECT_TRUE(error.contains(QLatin1String("numeric address"))) << qPrintable(error);

    // A port alone, without an address, is accepted and reached on loopback. Port 0 lets the
    // system choose a free one, so the real port has to be asked of the server.
    ASSERT_TRUE(settings.Store().WriteText(QStringLiteral("WebAddress"), QStringLiteral("0")));
    const std::unique_ptr<web::CWebServer> server =
        shell::StartWebViewFromSettings(instruments, nullptr, 5, error);
    ASSERT_NE(server, nullptr) << qPrintable(error);
    web_test::Target target;
    target.port = server->Port();
    const web_test::Reply reply = web_test::Get(target, "/api/fleet");
    ASSERT_EQ(reply.status, 200);
    // The collection is empty, so every count is 0.
    EXPECT_EQ(QJsonDocument::fromJson(reply.body)
                  .object()
                  .value(QStringLiteral("summaryText"))
                  .toString(),
              QStringLiteral("connected 0/0 \u00b7 red 0 \u00b7 lost 0"));
}

}  // namespace
