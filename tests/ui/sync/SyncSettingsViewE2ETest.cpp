// The Synchronisation page over the real sync controller of an application state, with the fake
// relay on loopback: switching sync on by creating or joining, the refusals of a join, a search the
// user cancels, and every block a second computer brings (devices, held items, held deletions,
// proposed host keys, a refused key, an emptied box), driven through the page as a user would.
#include "credentials/CredentialAccess.h"
#include "crypto/SyncKeyCode.h"
#include "model/SessionStore.h"
#include "peers/FakeRelay.h"
#include "platform/ServiceConfig.h"
#include "relay/RelaySyncStorage.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "sync/RelaySyncComputer.h"
#include "sync/SyncController.h"
#include "ui/sync/SyncApprovalSheet.h"
#include "ui/sync/SyncKeyCard.h"
#include "ui/sync/SyncKeyConfirmStep.h"
#include "ui/sync/SyncKeyField.h"
#include "ui/sync/SyncKeySheets.h"
#include "ui/sync/SyncSettingsView.h"
#include "ui/sync/SyncSetupSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

using Kind = SyncController::Status::Kind;

// The owner check: granted or refused as the test says, counted.
class Owner final : public CredentialAccess {
public:
    bool grant = true;
    int asked = 0;
    void authorize(const QString&, QWidget*, std::function<void(bool)> done) override
    {
        ++asked;
        done(grant);
    }
};

struct Machine : RelaySyncComputer {
    // The page says how long ago on the shared clock.
    explicit Machine(FakeRelay& relay) : RelaySyncComputer(relay, QDateTime::currentDateTimeUtc()) {}

    bool keyStored() const { return syncSecrets->values.contains(SyncController::keyAccount); }

    // One pass asked by hand, waited for.
    void pass(bool allowMassDeletion = false)
    {
        idle();
        int ended = 0;
        auto connection = QObject::connect(&sync(), &SyncController::operationEnded, [&] { ++ended; });
        sync().requestSync(0, allowMassDeletion, true);
        EXPECT_TRUE(waitUntil([&] { return ended > 0; }, 30000)) << "pass did not end";
        // A pass asked while another ran follows it.
        EXPECT_TRUE(waitUntil([&] { return !sync().isRunning(); }, 30000));
        QObject::disconnect(connection);
        clock.advance(1000);
    }
    // Lets a pass that started by itself (after a key was activated) end first.
    void idle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return !sync().isRunning(); }, 30000));
    }
    // Runs `action` and waits for the pass or operation it starts.
    void waitForOperation(const std::function<void()>& action, int count = 1)
    {
        idle();
        int ended = 0;
        auto connection = QObject::connect(&sync(), &SyncController::operationEnded, [&] { ++ended; });
        action();
        EXPECT_TRUE(waitUntil([&] { return ended >= count; }, 30000)) << "operation did not end";
        EXPECT_TRUE(waitUntil([&] { return !sync().isRunning(); }, 30000));
        QObject::disconnect(connection);
        clock.advance(1000);
    }
    SyncKeyMaterial makeKey() { return newKey().value_or(SyncKeyMaterial(QByteArray(32, 1))); }
    Session add(const QString& name, const QString& extraArguments = {})
    {
        Session s;
        s.name = name;
        s.host = name + QStringLiteral(".example");
        s.ssh.agentForwarding = false; // else every session from the other computer waits for approval
        s.ssh.extraArguments = extraArguments;
        state->store().upsert(s);
        return s;
    }
};

// The page in a window of the settings window's width, tall enough to show every block at once.
struct Page {
    Owner owner;
    QWidget window;
    SyncSettingsView* view;

    explicit Page(SyncController& sync) : view(new SyncSettingsView(sync, owner, &window))
    {
        window.resize(660, 1500);
        view->resize(660, 1500);
        window.show();
    }
    // Lets a queued redraw happen.
    void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // A control of the page as now drawn (a redraw replaces the old ones).
    template <typename T = QWidget>
    T* shown(const QString& name)
    {
        settle();
        QWidget* content = view->findChild<QScrollArea*>(QStringLiteral("syncSettingsScroll"))->widget();
        return content ? content->findChild<T*>(name) : nullptr;
    }
    QString text(const QString& name)
    {
        auto* label = shown<QLabel>(name);
        return label ? label->text() : QString();
    }
    bool has(const QString& name) { return shown(name) != nullptr; }
    void click(const QString& name)
    {
        auto* b = shown<QPushButton>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        ASSERT_TRUE(b->isEnabled()) << name.toStdString();
        b->click();
        settle();
    }
    template <typename T>
    T* sheet()
    {
        settle();
        return qobject_cast<T*>(view->sheet());
    }
    void shot(const QString& name)
    {
        settle();
        saveScreenshot(view, name);
    }
};

QString compact(const SyncKeyMaterial& key) { return SyncKeyCode::compactString(key.secret()); }

// The same key with its last (check) symbol replaced by another of the alphabet.
QString wrongCheck(const QString& code)
{
    QString wrong = code;
    const QChar last = wrong.back();
    wrong.back() = last == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return wrong;
}

void typeKey(SyncSetupSheet* sheet, const QString& text)
{
    sheet->keyField()->editor()->clear();
    QTest::keyClicks(sheet->keyField()->editor(), text);
}

QLabel* visibleError(QWidget* sheet)
{
    for (QLabel* label : sheet->findChildren<QLabel*>(QStringLiteral("sheetError")))
        if (label->isVisible())
            return label;
    return nullptr;
}

int relayGets(FakeRelay& relay) { return int(relay.requests(QStringLiteral("GET")).size()); }

// An ed25519 public key blob in base64, as a known_hosts line holds it.
QString ed25519Blob(char fill)
{
    QByteArray blob;
    auto put = [&](const QByteArray& field) {
        const quint32 n = quint32(field.size());
        blob.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        blob.append(field);
    };
    put("ssh-ed25519");
    put(QByteArray(32, fill));
    return QString::fromLatin1(blob.toBase64());
}

} // namespace

TEST(SyncSettingsViewE2ETest, CreatingAKeyAsksForOneGroupThenTurnsSyncOnAndStoppingGoesBack)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine m(relay);
    Page page(m.sync());
    ASSERT_TRUE(page.view->showsIntroduction());
    EXPECT_EQ(page.text(QStringLiteral("syncHeaderTitle")), QStringLiteral("Synchroniser entre mes ordinateurs"));
    EXPECT_TRUE(page.has(QStringLiteral("syncInfo")));
    EXPECT_FALSE(page.has(QStringLiteral("statusRow")));
    page.shot(QStringLiteral("SyncSettingsView-introduction"));

    page.click(QStringLiteral("enableSync"));
    auto* sheet = page.sheet<SyncSetupSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->mode(), SyncSetupSheet::Mode::create);
    ASSERT_TRUE(waitUntil([&] { return sheet->confirmStep() != nullptr; }, 30000)) << "no key was made";
    SyncKeyConfirmStep* step = sheet->confirmStep();
    EXPECT_FALSE(m.keyStored()) << "a key only shown is not stored";

    // Another group of the key does not pass; the asked one, lower case with a space inside, does.
    ASSERT_NE(step->card()->group(step->index()), nullptr);
    const QString asked = step->card()->group(step->index())->text();
    const QString other = step->card()->group((step->index() + 1) % 13)->text();
    if (other != asked) {
        QTest::keyClicks(step->typedGroup(), other);
        EXPECT_FALSE(step->finishButton()->isEnabled());
    }
    step->typedGroup()->clear();
    QTest::keyClicks(step->typedGroup(), asked.left(2).toLower() + QStringLiteral(" ") + asked.mid(2).toLower());
    ASSERT_TRUE(step->finishButton()->isEnabled());
    page.shot(QStringLiteral("SyncSettingsView-create-confirm"));
    saveScreenshot(sheet, QStringLiteral("SyncSettingsView-create-confirm-sheet"));
    step->finishButton()->click();

    EXPECT_TRUE(m.keyStored());
    EXPECT_TRUE(m.sync().config().enabled);
    ASSERT_TRUE(waitUntil([&] { return page.has(QStringLiteral("statusRow")); }, 5000));
    EXPECT_FALSE(page.view->showsIntroduction());
    m.pass();
    EXPECT_EQ(m.sync().status().kind, Kind::upToDate);
    EXPECT_TRUE(page.text(QStringLiteral("statusText")).startsWith(QStringLiteral("À jour")));
    EXPECT_EQ(page.text(QStringLiteral("devicesHeader")), QStringLiteral("Mes appareils (1)"));
    EXPECT_TRUE(page.text(QStringLiteral("deviceDetail")).endsWith(QStringLiteral(" · cet ordinateur")));
    EXPECT_FALSE(page.has(QStringLiteral("removeDevice0"))) << "this computer cannot be removed from here";
    EXPECT_FALSE(page.has(QStringLiteral("proposalsSection")));
    page.shot(QStringLiteral("SyncSettingsView-active"));

    // Stopping asks first; cancelling keeps sync on, confirming shows the introduction again.
    page.click(QStringLiteral("stopSync"));
    auto* confirm = page.sheet<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Arrêter la synchronisation sur cet ordinateur ?"));
    saveScreenshot(confirm, QStringLiteral("SyncSettingsView-stop-confirmation"));
    confirm->findChild<QPushButton*>(QStringLiteral("cancelStop"))->click();
    page.settle();
    EXPECT_TRUE(m.sync().config().enabled);
    page.click(QStringLiteral("stopSync"));
    page.sheet<QMessageBox>()->findChild<QPushButton*>(QStringLiteral("confirmStop"))->click();
    EXPECT_FALSE(m.sync().config().enabled);
    EXPECT_FALSE(m.keyStored());
    ASSERT_TRUE(waitUntil([&] { return page.has(QStringLiteral("enableSync")); }, 5000));
    EXPECT_TRUE(page.view->showsIntroduction());
}

TEST(SyncSettingsViewE2ETest, JoinRefusesAWrongCheckWithoutAskingTheRelayAnUnusedKeyAndACancelledSearch)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine a(relay), b(relay);
    const SyncKeyMaterial key = a.makeKey();
    a.sync().activate(key);
    a.pass();
    ASSERT_EQ(a.sync().status().kind, Kind::upToDate);

    Page page(b.sync());
    page.click(QStringLiteral("joinSync"));
    auto* sheet = page.sheet<SyncSetupSheet>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->mode(), SyncSetupSheet::Mode::join);
    auto* join = sheet->findChild<QPushButton*>(QStringLiteral("join"));
    EXPECT_FALSE(join->isEnabled()) << "nothing typed yet";

    // A wrong check symbol: the parser's message, and not one request reaches the relay.
    int before = relay.requestCount();
    typeKey(sheet, wrongCheck(compact(key)));
    join->click();
    ASSERT_TRUE(waitUntil([&] { return visibleError(sheet) != nullptr; }, 5000));
    EXPECT_EQ(visibleError(sheet)->text(),
              SyncController::SetupError::invalidKey(SyncKeyCode::ParseErrorCode::checkMismatch).message());
    EXPECT_EQ(relay.requestCount(), before);
    saveScreenshot(sheet, QStringLiteral("SyncSettingsView-join-invalid"));

    // A well-formed key nobody uses: the box is empty, nothing is stored.
    before = relayGets(relay);
    typeKey(sheet, compact(SyncKeyMaterial(QByteArray(32, 7))));
    join->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }, 30000));
    ASSERT_NE(visibleError(sheet), nullptr);
    EXPECT_EQ(visibleError(sheet)->text(), SyncController::SetupError::boxEmpty().message());
    EXPECT_EQ(relayGets(relay), before + 1) << "the unused key's box is listed once";
    EXPECT_FALSE(b.keyStored());
    EXPECT_FALSE(b.sync().config().enabled);

    // The right key, but the user cancels while the relay is searched (it answers slowly).
    // The relay holds the listing 2 s, then answers with A's file.
    QString deviceA;
    for (const SyncDeviceSummary& d : a.sync().devices())
        if (d.isThisDevice)
            deviceA = d.id;
    ASSERT_FALSE(deviceA.isEmpty());
    const QJsonObject listed{{"device", deviceA}, {"etag", QString(64, QLatin1Char('0'))}, {"size", 200},
                             {"updatedAt", QStringLiteral("2026-01-01T00:00:00.000Z")}};
    relay.fault(QStringLiteral("/api/v1/sync/") + key.relayBoxID(),
                {{"stall", 2}, {"json", QJsonObject{{"files", QJsonArray{listed}}}}});
    before = relayGets(relay);
    typeKey(sheet, compact(key));
    join->click();
    ASSERT_TRUE(sheet->busy());
    ASSERT_TRUE(waitUntil([&] { return relayGets(relay) > before; }, 10000)) << "the search reached the relay";
    EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("searching"))->isVisible());
    saveScreenshot(sheet, QStringLiteral("SyncSettingsView-join-searching"));
    sheet->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    page.settle();
    EXPECT_EQ(page.view->sheet(), nullptr);
    // The stalled answer comes after 2 s; well past it, still nothing is stored.
    EXPECT_FALSE(waitUntil([&] { return b.keyStored() || b.sync().config().enabled; }, 3500));
    EXPECT_TRUE(page.view->showsIntroduction());

    // Joining for real turns sync on and brings A in as the second device.
    page.click(QStringLiteral("joinSync"));
    sheet = page.sheet<SyncSetupSheet>();
    typeKey(sheet, QStringLiteral("KOLSYNC1:") + compact(key).toLower());
    sheet->findChild<QPushButton*>(QStringLiteral("join"))->click();
    ASSERT_TRUE(waitUntil([&] { return b.sync().config().enabled; }, 30000))
        << (visibleError(sheet) ? visibleError(sheet)->text().toStdString() : std::string("no error shown"));
    EXPECT_TRUE(b.keyStored());
    b.pass();
    ASSERT_TRUE(waitUntil([&] { return page.text(QStringLiteral("devicesHeader")) == QStringLiteral("Mes appareils (2)"); }, 5000));
}

TEST(SyncSettingsViewE2ETest, WhatASecondComputerBringsShowsAndGoesAway)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine a(relay), b(relay);
    const SyncKeyMaterial key = a.makeKey();
    a.sync().activate(key);
    for (int i = 0; i < 4; ++i)
        a.add(QStringLiteral("tmp%1").arg(i));
    a.add(QStringLiteral("risque1"), QStringLiteral("-o ServerAliveInterval=5"));
    a.add(QStringLiteral("hôte invalide")); // its host name has a space: refused on arrival
    QFile hosts(a.dir.filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    hosts.write((QStringLiteral("server.example ssh-ed25519 ") + ed25519Blob(9) + QStringLiteral("\n")).toUtf8());
    hosts.close();
    a.pass();

    bool joined = false;
    b.sync().join(compact(key), [&](std::exception_ptr e) {
        EXPECT_FALSE(e) << SyncController::errorText(e).toStdString();
        joined = true;
    });
    ASSERT_TRUE(waitUntil([&] { return joined; }, 30000));
    b.pass();
    Page page(b.sync());

    // Devices: the other computer can be removed, this one cannot.
    EXPECT_EQ(page.text(QStringLiteral("devicesHeader")), QStringLiteral("Mes appareils (2)"));
    int removable = 0;
    for (int i = 0; i < 2; ++i)
        removable += page.has(QStringLiteral("removeDevice%1").arg(i)) ? 1 : 0;
    EXPECT_EQ(removable, 1);

    // An item refused on arrival is named in its own line.
    EXPECT_TRUE(page.text(QStringLiteral("rejected0")).startsWith(QStringLiteral("Élément ignoré (session ")));
    // One held item: the singular; a second one from A: the plural.
    EXPECT_EQ(page.text(QStringLiteral("approvalsCountText")), QStringLiteral("1 élément reçu demande votre accord"));
    a.add(QStringLiteral("risque2"), QStringLiteral("-o ServerAliveInterval=6"));
    a.pass();
    b.pass();
    EXPECT_EQ(page.text(QStringLiteral("approvalsCountText")), QStringLiteral("2 éléments reçus demandent votre accord"));

    // The proposed host key, with OpenSSH's fingerprint form.
    EXPECT_EQ(page.text(QStringLiteral("proposalsTitle")),
              QStringLiteral("Serveurs SSH proposés par vos autres appareils (1)"));
    EXPECT_EQ(page.text(QStringLiteral("proposalHost")), QStringLiteral("server.example"));
    EXPECT_TRUE(page.text(QStringLiteral("proposalFingerprint")).startsWith(QStringLiteral("ssh-ed25519 · SHA256:")));
    page.shot(QStringLiteral("SyncSettingsView-second-computer"));

    // Held deletions: four removals on A wait on B, in the plural, until allowed.
    QSet<QUuid> gone;
    for (const Session& s : a.state->store().sessions())
        if (s.name.startsWith(QStringLiteral("tmp")))
            gone.insert(s.id);
    ASSERT_EQ(gone.size(), 4);
    a.state->store().deleteSessions(gone);
    a.pass();
    b.pass();
    ASSERT_EQ(b.sync().lastReport().pendingDeletions, 4);
    EXPECT_TRUE(page.text(QStringLiteral("deletionsText"))
                    .startsWith(QStringLiteral("4 suppressions venant d'un autre appareil attendent votre accord")));
    // And which ones.
    EXPECT_EQ(page.text(QStringLiteral("deletionsNames")), QStringLiteral("« tmp0 », « tmp1 », « tmp2 », « tmp3 »"));
    page.shot(QStringLiteral("SyncSettingsView-held-deletions"));
    b.waitForOperation([&] { page.click(QStringLiteral("allowDeletions")); });
    EXPECT_EQ(b.sync().lastReport().pendingDeletions, 0);
    EXPECT_FALSE(page.has(QStringLiteral("deletionsBlock")));

    // The approval sheet: each answer removes its row; the last one leaves the empty text.
    page.click(QStringLiteral("reviewApprovals"));
    auto* approvals = page.sheet<SyncApprovalSheet>();
    ASSERT_NE(approvals, nullptr);
    ASSERT_EQ(b.sync().pendingApprovals().size(), 2u);
    const QString first = b.sync().pendingApprovals()[0].id;
    const QString second = b.sync().pendingApprovals()[1].id;
    // Each row says what the held option is, not only which kind.
    QStringList details;
    for (QLabel* label : approvals->findChildren<QLabel*>(QStringLiteral("approvalDetail")))
        details << label->text();
    details.sort();
    EXPECT_EQ(details, (QStringList{QStringLiteral("Options ssh : -o ServerAliveInterval=5"),
                                    QStringLiteral("Options ssh : -o ServerAliveInterval=6")}));
    saveScreenshot(approvals, QStringLiteral("SyncSettingsView-approvals"));
    ASSERT_NE(approvals->row(first), nullptr);
    b.waitForOperation([&] {
        for (QPushButton* button : approvals->row(first)->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Réactiver"))
                button->click();
    });
    ASSERT_TRUE(waitUntil([&] { return approvals->row(first) == nullptr; }, 5000));
    EXPECT_NE(approvals->row(second), nullptr);
    EXPECT_EQ(page.text(QStringLiteral("approvalsCountText")), QStringLiteral("1 élément reçu demande votre accord"));
    b.waitForOperation([&] {
        for (QPushButton* button : approvals->row(second)->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Laisser désactivé"))
                button->click();
    });
    ASSERT_TRUE(waitUntil([&] { return approvals->row(second) == nullptr; }, 5000));
    EXPECT_TRUE(approvals->findChild<QLabel*>(QStringLiteral("approvalEmpty"))->isVisible());
    EXPECT_FALSE(page.has(QStringLiteral("approvalsBlock")));
    approvals->accept();

    // Accepting the proposal writes B's known_hosts and removes the section.
    page.click(QStringLiteral("acceptProposal0"));
    EXPECT_FALSE(page.has(QStringLiteral("proposalsSection")));
    QFile known(b.dir.filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(known.open(QIODevice::ReadOnly));
    EXPECT_TRUE(known.readAll().contains(ed25519Blob(9).toUtf8()));

    // Removing A asks first; a relay that fails shows why in an alert; once it answers, A goes.
    ASSERT_EQ(b.sync().devices().size(), 2u);
    const int other = b.sync().devices()[0].isThisDevice ? 1 : 0;
    const SyncDeviceSummary removed = b.sync().devices()[other];
    page.click(QStringLiteral("removeDevice%1").arg(other));
    auto* confirm = page.sheet<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Retirer « ") + removed.name + QStringLiteral(" » ?"));
    saveScreenshot(confirm, QStringLiteral("SyncSettingsView-remove-confirmation"));
    // Its second way out is the key change, the only way to really exclude a device.
    confirm->findChild<QPushButton*>(QStringLiteral("removeChangesKey"))->click();
    ASSERT_TRUE(waitUntil([&] { return page.sheet<SyncChangeKeySheet>() != nullptr; }, 5000));
    page.sheet<SyncChangeKeySheet>()->reject();
    page.settle();
    EXPECT_EQ(b.sync().devices().size(), 2u);
    page.click(QStringLiteral("removeDevice%1").arg(other));
    confirm = page.sheet<QMessageBox>();
    ASSERT_NE(confirm, nullptr);
    relay.fault(QStringLiteral("/api/v1/sync/") + key.relayBoxID() + QLatin1Char('/') + removed.id,
                {{"method", "DELETE"}, {"status", 500}, {"json", QJsonObject{{"error", "internal"}}}});
    b.waitForOperation([&] { confirm->findChild<QPushButton*>(QStringLiteral("confirmRemove"))->click(); });
    ASSERT_TRUE(waitUntil([&] { return page.view->findChild<QMessageBox*>(QStringLiteral("removalError")); }, 5000));
    auto* alert = page.view->findChild<QMessageBox*>(QStringLiteral("removalError"));
    EXPECT_EQ(alert->text(), QStringLiteral("Impossible de retirer cet appareil"));
    EXPECT_FALSE(alert->informativeText().isEmpty());
    saveScreenshot(alert, QStringLiteral("SyncSettingsView-remove-failed"));
    alert->accept();
    EXPECT_EQ(b.sync().devices().size(), 2u);
    page.settle();
    page.click(QStringLiteral("removeDevice%1").arg(other));
    b.waitForOperation([&] { page.sheet<QMessageBox>()->findChild<QPushButton*>(QStringLiteral("confirmRemove"))->click(); });
    EXPECT_EQ(page.text(QStringLiteral("devicesHeader")), QStringLiteral("Mes appareils (1)"));
    a.pass();

    // A changes the key: B finds its box emptied and is offered both ways out.
    std::optional<int> retired;
    a.sync().changeKey(SyncKeyMaterial(QByteArray(32, 42)), [&](int count, std::exception_ptr) { retired = count; });
    ASSERT_TRUE(waitUntil([&] { return retired.has_value(); }, 30000));
    b.pass();
    ASSERT_TRUE(page.has(QStringLiteral("republishHere")));
    EXPECT_TRUE(page.has(QStringLiteral("boxEmptiedEnter")));
    EXPECT_TRUE(page.has(QStringLiteral("issue0")));
    page.shot(QStringLiteral("SyncSettingsView-box-emptied"));
    b.waitForOperation([&] { page.click(QStringLiteral("republishHere")); });
    b.pass();
    EXPECT_FALSE(page.has(QStringLiteral("republishHere"))) << "B published again into the emptied box";

    // The relay refuses the key: the failure note offers the new key and opens its sheet.
    relay.fault(QStringLiteral("/api/v1/sync/") + key.relayBoxID(), {{"status", 401}, {"json", QJsonObject{{"error", "unauthorized"}}}});
    b.pass();
    ASSERT_EQ(b.sync().status().kind, Kind::failed);
    EXPECT_EQ(page.text(QStringLiteral("statusText")), QStringLiteral("Synchronisation interrompue"));
    ASSERT_TRUE(page.has(QStringLiteral("failureNote")));
    EXPECT_TRUE(page.text(QStringLiteral("lastSuccess")).startsWith(QStringLiteral("Dernière synchronisation réussie : ")));
    page.shot(QStringLiteral("SyncSettingsView-relay-failure"));
    page.click(QStringLiteral("relayFailureEnterKey"));
    auto* entry = page.sheet<SyncEnterKeySheet>();
    ASSERT_NE(entry, nullptr) << "the note's button opens the key entry sheet";
    entry->reject();
    page.settle();
}

TEST(SyncSettingsViewE2ETest, StatusFollowsTheConfigurationAndThePasses)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine m(relay);
    // Sync configured on but no engine yet (no key): the active face, "Désactivée", and a press
    // of "Synchroniser maintenant" that does nothing.
    SyncConfig on = m.sync().config();
    on.enabled = true;
    m.sync().update(on);
    Page page(m.sync());
    ASSERT_FALSE(page.view->showsIntroduction());
    EXPECT_EQ(page.text(QStringLiteral("statusText")), QStringLiteral("Désactivée"));
    const int before = relay.requestCount();
    page.click(QStringLiteral("syncNow"));
    m.idle();
    EXPECT_EQ(relay.requestCount(), before);
    page.shot(QStringLiteral("SyncSettingsView-configured-off"));

    // While a pass runs the button waits and the status says so.
    const SyncKeyMaterial key = m.makeKey();
    m.sync().activate(key);
    m.pass();
    relay.fault(QStringLiteral("/api/v1/sync/") + key.relayBoxID(), {{"stall", 1}, {"through", true}});
    page.click(QStringLiteral("syncNow"));
    ASSERT_TRUE(waitUntil([&] { return page.text(QStringLiteral("statusText")) == QStringLiteral("Synchronisation…"); }, 5000));
    EXPECT_FALSE(page.shown<QPushButton>(QStringLiteral("syncNow"))->isEnabled());
    page.shot(QStringLiteral("SyncSettingsView-syncing"));
    m.idle();
    ASSERT_TRUE(waitUntil([&] { return page.text(QStringLiteral("statusText")).startsWith(QStringLiteral("À jour")); }, 10000));
    EXPECT_EQ(page.text(QStringLiteral("statusText")), QStringLiteral("À jour · à l'instant"));
    EXPECT_TRUE(page.shown<QPushButton>(QStringLiteral("syncNow"))->isEnabled());
}

TEST(SyncSettingsViewE2ETest, KindsKeyAndMigrationNotice)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine m(relay);
    m.sync().activate(m.makeKey());
    m.pass();
    SyncConfig migrated = m.sync().config();
    migrated.migratedToRelay = true;
    m.sync().update(migrated);
    Page page(m.sync());

    // The notice goes with its "OK", and the stored configuration forgets it.
    ASSERT_TRUE(page.has(QStringLiteral("migrationNotice")));
    page.shot(QStringLiteral("SyncSettingsView-migration"));
    page.click(QStringLiteral("migrationOK"));
    EXPECT_FALSE(m.sync().config().migratedToRelay.has_value());
    EXPECT_FALSE(page.has(QStringLiteral("migrationNotice")));

    // Credentials off greys the passwords switch out without changing it; on again restores it.
    ASSERT_TRUE(m.sync().config().categories.passwords);
    page.shown<QCheckBox>(QStringLiteral("syncCredentials"))->click();
    EXPECT_FALSE(m.sync().config().categories.credentials);
    EXPECT_FALSE(page.shown<QCheckBox>(QStringLiteral("syncPasswords"))->isEnabled());
    EXPECT_TRUE(page.shown<QCheckBox>(QStringLiteral("syncPasswords"))->isChecked());
    EXPECT_TRUE(m.sync().config().categories.passwords);
    page.shown<QCheckBox>(QStringLiteral("syncCredentials"))->click();
    EXPECT_TRUE(page.shown<QCheckBox>(QStringLiteral("syncPasswords"))->isEnabled());
    EXPECT_TRUE(page.shown<QCheckBox>(QStringLiteral("syncPasswords"))->isChecked());
    // Toggled from the keyboard: the redrawn switch keeps the focus, so the next key goes on.
    QApplication::setActiveWindow(&page.window);
    page.shown<QCheckBox>(QStringLiteral("syncMacros"))->setFocus();
    QTest::keyClick(page.shown<QCheckBox>(QStringLiteral("syncMacros")), Qt::Key_Space);
    EXPECT_FALSE(m.sync().config().categories.macros);
    EXPECT_TRUE(page.shown<QCheckBox>(QStringLiteral("syncMacros"))->hasFocus());
    EXPECT_FALSE(m.sync().engine()->categories.macros) << "the running engine uses the new choice";

    // A refused owner check shows nothing and opens nothing.
    page.owner.grant = false;
    page.click(QStringLiteral("revealKey"));
    EXPECT_EQ(page.owner.asked, 1);
    EXPECT_EQ(page.view->sheet(), nullptr);
    EXPECT_FALSE(page.has(QStringLiteral("revealError")));

    // Granted: the key sheet; a key that no longer parses: the red line, cleared by the next press.
    page.owner.grant = true;
    page.click(QStringLiteral("revealKey"));
    auto* reveal = page.sheet<SyncRevealKeySheet>();
    ASSERT_NE(reveal, nullptr);
    saveScreenshot(reveal, QStringLiteral("SyncSettingsView-reveal"));
    reveal->accept();
    page.settle();
    m.syncSecrets->values[SyncController::keyAccount] = "ABCD";
    page.click(QStringLiteral("revealKey"));
    EXPECT_EQ(page.text(QStringLiteral("revealError")),
              QStringLiteral("La clé de synchronisation n'est plus dans le trousseau de cet ordinateur."));
    page.shot(QStringLiteral("SyncSettingsView-reveal-missing"));
    page.owner.grant = false;
    page.click(QStringLiteral("revealKey"));
    EXPECT_FALSE(page.has(QStringLiteral("revealError")));
}


TEST(SyncSettingsViewE2ETest, ABuildWithoutAServiceSaysSoAndOffersNothingToActivate)
{
    if (ServiceConfig::configuredAPIBaseURL())
        GTEST_SKIP() << "this build names a service";
    QTemporaryDir dir;
    AppStateSetup setup = setupIn(dir);
    setup.syncSecrets = std::make_shared<MemorySecrets>();
    setup.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    AppState state(setup);
    Page page(state.sync());
    EXPECT_FALSE(page.has(QStringLiteral("enableSync")));
    EXPECT_FALSE(page.has(QStringLiteral("joinSync")));
    EXPECT_EQ(page.text(QStringLiteral("noServiceText")), ServiceConfig::noServiceText());
    page.shot(QStringLiteral("sync-without-service"));
}

TEST(SyncSettingsViewE2ETest, ThePageTellsUnsentChangesAndEditsKeptFromBothComputers)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine a(relay), b(relay);
    b.clock.set(a.clock.now());
    const SyncKeyMaterial key = a.makeKey();
    a.add(QStringLiteral("alpha"));
    a.sync().activate(key);
    a.pass();
    bool joined = false;
    b.sync().join(compact(key), [&](std::exception_ptr e) {
        EXPECT_FALSE(e) << SyncController::errorText(e).toStdString();
        joined = true;
    });
    ASSERT_TRUE(waitUntil([&] { return joined; }, 30000));
    b.pass();
    a.pass();
    Page page(a.sync());

    // Renamed on both computers before either hears of the other: both names stay, and A says so.
    a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-A"));
    b.rename(QStringLiteral("alpha"), QStringLiteral("alpha-B"));
    b.pass();
    a.pass();
    EXPECT_EQ(page.text(QStringLiteral("conflictsText")),
              QStringLiteral("1 élément a été modifié sur deux appareils à la fois : les deux versions sont gardées, "
                             "l'autre sous son nom suivi de « (conflit) »."));
    page.shot(QStringLiteral("SyncSettingsView-conflict-kept"));
    page.click(QStringLiteral("conflictsSeen"));
    EXPECT_FALSE(page.has(QStringLiteral("conflictsBlock")));

    // A change the relay does not take is not "À jour".
    relay.fault(QStringLiteral("/api/v1/sync/") + key.relayBoxID(), {{"status", 503}});
    a.add(QStringLiteral("gamma"));
    a.pass();
    EXPECT_EQ(page.text(QStringLiteral("statusText")), QStringLiteral("Modifications en attente d'envoi"));
    page.shot(QStringLiteral("SyncSettingsView-changes-waiting"));
    a.pass();
    EXPECT_TRUE(page.text(QStringLiteral("statusText")).startsWith(QStringLiteral("À jour")));
}

TEST(SyncSettingsViewE2ETest, WhileTheRelayIsAwayThePageNamesTheNextTryThatComesAndTheChangesThatWait)
{
    struct Case {
        const char* what;
        int failures; // passes in a row that find the relay unavailable
    };
    const QList<Case> cases = {
        {"second failure in a row", 2},
        {"third failure in a row, asked less often", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        Machine a(relay), b(relay);
        b.clock.set(a.clock.now());
        const SyncKeyMaterial key = a.makeKey();
        a.add(QStringLiteral("alpha"));
        a.sync().activate(key);
        a.pass();
        bool joined = false;
        b.sync().join(compact(key), [&](std::exception_ptr) { joined = true; });
        ASSERT_TRUE(waitUntil([&] { return joined; }, 30000));
        b.pass();
        Page page(a.sync());

        // The pass after the change's quiet time meets the relay away, then more passes do.
        relay.fault(QStringLiteral("/api/v1/sync/") + key.relayBoxID(), {{"status", 503}}, c.failures);
        a.add(QStringLiteral("gamma"));
        for (int64_t waited = 0; waited < SyncController::debounceMs + SyncController::spacingMs; waited += 500) {
            a.timers.advance(500);
            a.idle();
        }
        for (int i = 1; i < c.failures; ++i)
            a.pass();
        ASSERT_EQ(a.sync().status().kind, Kind::failed);
        QStringList words;
        if (QWidget* note = page.shown(QStringLiteral("failureNote")))
            for (QLabel* label : note->findChildren<QLabel*>())
                words << label->text();
        EXPECT_TRUE(words.join(QLatin1Char(' ')).contains(QStringLiteral("nouvel essai automatique dans 1 minute.")))
            << words.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(page.text(QStringLiteral("unsentNote")),
                  QStringLiteral("Des modifications faites sur cet ordinateur attendent d'être envoyées ; elles partiront "
                                 "dès que le serveur les acceptera."));
        page.shot(QStringLiteral("SyncSettingsView-relay-away-%1").arg(c.failures));

        // Within the minute the page named, the relay is asked again and the change leaves.
        for (int64_t waited = 0; waited < 60'000 && a.sync().hasUnsentChanges(); waited += 1000) {
            a.timers.advance(1000);
            a.idle();
            EXPECT_TRUE(waitUntil([&] { return !a.sync().isProbing() && !a.sync().isRunning(); }, 30000));
        }
        EXPECT_TRUE(waitUntil([&] { return !a.sync().hasUnsentChanges() && !a.sync().isRunning(); }, 15000))
            << "nothing sent within the minute";
        EXPECT_FALSE(page.has(QStringLiteral("unsentNote")));
        b.pass();
        EXPECT_TRUE(b.session(QStringLiteral("gamma")));
    }
}

TEST(SyncSettingsViewE2ETest, AKeyChangeCutOffByTheEndOfTheProgramIsShownUnderWayUntilTheNextStartHasDoneIt)
{
    struct Case {
        const char* what;
        int status; // the relay's answer to the next start's write into the new box
        bool undone;
    };
    const Case cases[] = {
        // A relay that is not there yet: the change waits for it and ends once it answers.
        {"a passing failure", 503, false},
        // The new box refuses this computer: the previous key is back, and the page says so.
        {"a definite refusal", 401, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRelay& relay = FakeRelay::fresh();
        Machine a(relay);
        const SyncKeyMaterial key = a.makeKey();
        a.add(QStringLiteral("alpha"));
        a.sync().activate(key);
        a.pass();
        const SyncKeyMaterial newKey = a.makeKey();
        const QString note = QStringLiteral("Un changement de clé est en cours : vos données passent dans la boîte de "
                                            "la nouvelle clé. S'il est interrompu, il reprend au prochain démarrage de "
                                            "Kolvenmark.");

        // The relay holds the write into the new box; the program ends meanwhile.
        const QString newFile = QStringLiteral("/api/v1/sync/") + newKey.relayBoxID() + QLatin1Char('/')
            + a.sync().engine()->state().deviceID;
        relay.fault(newFile, {{"method", "PUT"}, {"stall", 20}, {"status", 503}});
        {
            Page page(a.sync());
            a.sync().changeKey(newKey, [](int, std::exception_ptr) {});
            EXPECT_EQ(page.text(QStringLiteral("keyChangeNote")), note);
            ASSERT_TRUE(waitUntil(
                [&] {
                    const QList<QJsonObject> puts = relay.requests(QStringLiteral("PUT"));
                    return !puts.isEmpty() && puts.last().value(QStringLiteral("path")).toString() == newFile;
                },
                30000));
        }
        relay.fault(newFile, {{"method", "PUT"}, {"stall", 2}, {"status", c.status}});
        a.restart();
        Page page(a.sync());
        EXPECT_EQ(page.text(QStringLiteral("keyChangeNote")), note) << "the next start takes the change up";
        if (c.undone)
            page.shot(QStringLiteral("SyncSettingsView-key-change-under-way"));

        ASSERT_TRUE(waitUntil([&] { return !a.sync().isRunning(); }, 60000));
        if (c.undone) {
            ASSERT_TRUE(waitUntil([&] { return !a.sync().keyChangeUnderway(); }, 60000));
            EXPECT_FALSE(page.has(QStringLiteral("keyChangeNote")));
            EXPECT_EQ(a.sync().storedKeyText(), compact(key));
            EXPECT_EQ(page.text(QStringLiteral("statusText")), QStringLiteral("Synchronisation interrompue"));
            page.shot(QStringLiteral("SyncSettingsView-key-change-undone"));
            continue;
        }
        EXPECT_TRUE(a.sync().keyChangeUnderway());
        EXPECT_EQ(page.text(QStringLiteral("keyChangeNote")), note) << "still under way while the relay is away";
        EXPECT_EQ(a.sync().storedKeyText(), compact(newKey));
        // The relay answers: the next pass takes the change up and ends it.
        a.pass();
        ASSERT_TRUE(waitUntil([&] { return !a.sync().keyChangeUnderway() && !a.sync().isRunning(); }, 60000));
        EXPECT_FALSE(page.has(QStringLiteral("keyChangeNote")));
        EXPECT_EQ(a.sync().storedKeyText(), compact(newKey));
        EXPECT_TRUE(relay.stored(QStringLiteral("sync"), newKey.relayBoxID(), a.sync().engine()->state().deviceID));
    }
}

// Another computer changed the key first: the change asked here is refused, the page says who
// did, and its button opens the entry of that computer's key.
TEST(SyncSettingsViewE2ETest, AKeyChangeAnotherComputerMadeFirstIsToldWithTheWayToItsKey)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine a(relay), b(relay);
    a.add(QStringLiteral("alpha"));
    const SyncKeyMaterial key = a.makeKey();
    a.sync().activate(key);
    a.pass();
    ASSERT_FALSE(b.join(compact(key)));
    a.pass();

    const SyncKeyMaterial keyOfA = a.makeKey();
    std::optional<std::exception_ptr> endOfA;
    a.sync().changeKey(keyOfA, [&](int, std::exception_ptr e) { endOfA = e; });
    ASSERT_TRUE(waitUntil([&] { return endOfA.has_value(); }, 30000));
    ASSERT_FALSE(*endOfA);
    a.idle();

    Page page(b.sync());
    const SyncKeyMaterial keyOfB = b.makeKey();
    std::optional<std::exception_ptr> endOfB;
    b.sync().changeKey(keyOfB, [&](int, std::exception_ptr e) { endOfB = e; });
    ASSERT_TRUE(waitUntil([&] { return endOfB.has_value(); }, 30000));
    b.idle();
    ASSERT_TRUE(*endOfB);
    EXPECT_EQ(b.sync().storedKeyText(), compact(key)) << "the key noted here is not put in use";
    ASSERT_EQ(b.sync().status().kind, Kind::failed);
    ASSERT_TRUE(page.has(QStringLiteral("failureNote")));
    const QString name = a.sync().engine()->state().deviceName;
    EXPECT_EQ(b.sync().status().failure->message,
              QStringLiteral("Un autre appareil (« %1 ») a changé la clé en même temps que celui-ci : c'est son "
                             "changement qui compte. La clé notée ici n'a pas été mise en usage et rien n'a été "
                             "retiré ; saisissez la nouvelle clé de cet autre appareil.")
                  .arg(name));
    page.shot(QStringLiteral("SyncSettingsView-key-changed-elsewhere"));
    page.click(QStringLiteral("relayFailureEnterKey"));
    auto* entry = page.sheet<SyncEnterKeySheet>();
    ASSERT_NE(entry, nullptr) << "the note's button opens the key entry sheet";
    entry->reject();
    page.settle();
}

TEST(SyncSettingsViewE2ETest, SessionsThatCouldNotBeReadAreNamedInsteadOfUpToDate)
{
    FakeRelay& relay = FakeRelay::fresh();
    Machine a(relay), b(relay);
    b.clock.set(a.clock.now());
    const SyncKeyMaterial key = a.makeKey();
    a.add(QStringLiteral("alpha"));
    a.add(QStringLiteral("beta"));
    a.sync().activate(key);
    a.pass();
    bool joined = false;
    b.sync().join(compact(key), [&](std::exception_ptr e) {
        EXPECT_FALSE(e) << SyncController::errorText(e).toStdString();
        joined = true;
    });
    ASSERT_TRUE(waitUntil([&] { return joined; }, 30000));
    b.pass();

    // B's sessions.json is cut in half while it is stopped; B starts again and nobody answers.
    b.quit();
    const QString path = b.dir.filePath(QStringLiteral("sessions.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    ASSERT_TRUE(file.resize(whole.size() / 2));
    file.close();
    b.restart();
    b.idle();
    b.pass();
    Page page(b.sync());
    EXPECT_EQ(page.text(QStringLiteral("statusText")), QStringLiteral("Synchronisation interrompue"));
    QStringList words;
    if (QWidget* note = page.shown(QStringLiteral("failureNote")))
        for (QLabel* label : note->findChildren<QLabel*>())
            words << label->text();
    EXPECT_TRUE(words.join(QLatin1Char(' ')).contains(
        QStringLiteral("Synchronisation en pause : vos sessions n'ont pas pu être lues.")))
        << words.join(QLatin1Char(' ')).toStdString();
    page.shot(QStringLiteral("SyncSettingsView-sessions-unread"));
    a.pass();
    EXPECT_EQ(a.names(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
}
