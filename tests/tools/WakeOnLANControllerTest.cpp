// The window's rules without its widgets: adding, waking to a UDP socket on 127.0.0.1, and the
// follow-up pings on a clock moved by hand, with pings answered by the test.
#include "UdpCatcher.h"
#include "support/Wait.h"
#include "platform/Clock.h"
#include "tools/WakeOnLANController.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Pings held until the test answers them, in the order they were asked.
struct FakePings {
    struct Asked {
        QString host;
        std::function<void(bool)> answer;
    };
    QList<Asked> asked;
    // The returned callable captures this object's address, so the FakePings must outlive whatever
    // may still ping through it.
    WakeOnLANController::Ping ping()
    {
        return [this](const QString& host, std::function<void(bool)> answer) { asked.append({host, std::move(answer)}); };
    }
};

// Members are built in declaration order: the folder before the store that takes its path, the
// store before the controller that takes it. Destruction runs backwards, so the controller goes
// before the clock, pings and store it was given.
class WakeFixture : public ::testing::Test {
protected:
    WakeFixture() : store(dir.path()), controller(store)
    {
        controller.setClock(&clock);
        controller.setPing(pings.ping());
        controller.setPort(catcher.port());
        // Never the machine's real broadcast addresses in a test.
        controller.setDefaultDestinations([] { return QStringList{"127.0.0.1"}; });
    }

    // The default MAC is in upper case with hyphens while the tests expect lower case with colons,
    // so the normalising is exercised here too. The id is taken from the last target, which relies
    // on the store appending new ones.
    QUuid add(const QString& name, const QString& host, const QString& broadcast = "127.0.0.1",
              const QString& mac = "3C-7C-3F-12-AB-CD")
    {
        EXPECT_TRUE(controller.add(name, mac, host, broadcast));
        return store.targets().last().id;
    }
    // An unknown id gives an empty target, so the test fails on the compared field and not inside
    // the lookup.
    const WakeTarget& target(const QUuid& id)
    {
        for (const WakeTarget& t : store.targets())
            if (t.id == id)
                return t;
        static WakeTarget none;
        return none;
    }
    // Lets one pause of the follow-up run out.
    void pause()
    {
        clock.advance(WakeOnLANController::pauseMs);
        controller.poll();
    }
    // The index counts pings since the start of the test, so an old ping can be answered after a
    // newer one was asked.
    void answer(int index, bool answered)
    {
        pings.asked[index].answer(answered);
        QCoreApplication::processEvents(); // answers come back through the event loop
    }

    QTemporaryDir dir;
    test::UdpCatcher catcher;
    ManualClock clock;
    FakePings pings;
    WakeOnLANStore store;
    WakeOnLANController controller;
};

} // namespace

TEST_F(WakeFixture, AddingNormalisesAndChecksItsFields)
{
    // Five bytes are not a MAC. The hint is shown for such a text but not for an empty field,
    // where nothing has been typed yet.
    EXPECT_FALSE(WakeOnLANController::canAdd("3c:7c:3f:12:ab", ""));
    EXPECT_TRUE(WakeOnLANController::macHintShown("3c:7c:3f:12:ab"));
    EXPECT_FALSE(WakeOnLANController::macHintShown(""));
    EXPECT_TRUE(WakeOnLANController::canAdd("3c:7c:3f:12:ab:cd", "192.168.20.255"));
    EXPECT_FALSE(WakeOnLANController::canAdd("3c:7c:3f:12:ab:cd", "192.168.20.255 ")); // taken as it stands
    EXPECT_FALSE(WakeOnLANController::canAdd("3c:7c:3f:12:ab:cd", "192.168.20"));
    EXPECT_FALSE(controller.add("x", "not a mac", "", ""));
    EXPECT_TRUE(store.targets().isEmpty());

    // Spaces and tabs around the name and host are dropped, and an empty broadcast field is
    // accepted.
    const QUuid id = add(" \tNAS du salon ", " nas.local\t", "");
    EXPECT_EQ(target(id).name, "NAS du salon");
    EXPECT_EQ(target(id).mac, "3c:7c:3f:12:ab:cd");
    EXPECT_EQ(target(id).host, "nas.local");
    EXPECT_EQ(controller.statusLine(target(id)), "3c:7c:3f:12:ab:cd");
    // Without a name, the normalised MAC serves as the displayed name.
    EXPECT_EQ(target(add("", "")).displayName(), "3c:7c:3f:12:ab:cd");
}

TEST_F(WakeFixture, WakeSendsThePacketAndFollowsUntilTheMachineAnswers)
{
    const QUuid id = add("NAS", "127.0.0.1");
    controller.wake(id);
    // The packet crosses a real socket, so this waits in real time, up to five seconds, whatever
    // the manual clock says.
    EXPECT_EQ(catcher.receive(), WakeOnLAN::magicPacket(QByteArray::fromHex("3c7c3f12abcd")));
    EXPECT_EQ(controller.message(), "Paquet envoyé à NAS. Le démarrage prend en général une à deux minutes.");
    EXPECT_FALSE(controller.messageIsError());
    EXPECT_EQ(controller.waitingFor(), id);
    EXPECT_EQ(controller.statusLine(target(id)), "3c:7c:3f:12:ab:cd - en attente de réponse…");
    // wake() asks for the first ping itself: neither a pause nor a poll has happened yet.
    ASSERT_EQ(pings.asked.size(), 1);
    EXPECT_EQ(pings.asked[0].host, "127.0.0.1");

    answer(0, false);
    controller.poll(); // the pause has not run out: no new ping
    EXPECT_EQ(pings.asked.size(), 1);
    pause();
    ASSERT_EQ(pings.asked.size(), 2);
    answer(1, true);
    EXPECT_TRUE(controller.hasAnswered(id));
    EXPECT_FALSE(controller.waitingFor().has_value());
    EXPECT_EQ(controller.message(), "NAS répond : elle est démarrée.");
    EXPECT_EQ(controller.statusLine(target(id)), "3c:7c:3f:12:ab:cd - la machine répond");

    // Waking it again takes the mark away until it answers again.
    controller.wake(id);
    // The mark goes as soon as wake() returns, before the new ping has any answer.
    EXPECT_FALSE(controller.hasAnswered(id));
    EXPECT_EQ(controller.waitingFor(), id);
}

TEST_F(WakeFixture, WakingBWhileFollowingADropsA)
{
    // Both machines share the default MAC, so it is the id that tells them apart.
    const QUuid a = add("A", "127.0.0.1");
    const QUuid b = add("B", "127.0.0.2");
    controller.wake(a);
    ASSERT_EQ(pings.asked.size(), 1);
    controller.wake(b);
    ASSERT_EQ(pings.asked.size(), 2);
    EXPECT_EQ(controller.waitingFor(), b);
    // A's line falls back to the bare MAC at once, although its ping is still unanswered.
    EXPECT_EQ(controller.statusLine(target(a)), "3c:7c:3f:12:ab:cd");

    // A's ping answers late: its follow-up is gone, so B keeps its mark and A is not announced.
    answer(0, true);
    EXPECT_FALSE(controller.hasAnswered(a));
    EXPECT_EQ(controller.waitingFor(), b);
    EXPECT_EQ(controller.message(), "Paquet envoyé à B. Le démarrage prend en général une à deux minutes.");

    // Index 1 is B's ping, the one that still belongs to a running follow-up.
    answer(1, true);
    EXPECT_TRUE(controller.hasAnswered(b));
    EXPECT_EQ(controller.message(), "B répond : elle est démarrée.");
}

TEST_F(WakeFixture, AnUnsafeHostIsNeverPingedAndTheWaitEndsAfterAllAttempts)
{
    // With a semicolon in the host no ping is asked, yet the attempts are counted and waited out
    // as though the pings had gone unanswered.
    const QUuid id = add("NAS", "nas;reboot");
    controller.wake(id);
    // wake() is attempt 1, so attempts - 1 pauses lead to the last one: were the constant 3, the
    // loop would pause twice and attempt() would then read 3.
    for (int attempt = 1; attempt < WakeOnLANController::attempts; ++attempt) {
        EXPECT_EQ(controller.waitingFor(), id) << attempt;
        pause();
    }
    EXPECT_EQ(controller.attempt(), WakeOnLANController::attempts);
    EXPECT_EQ(controller.waitingFor(), id);
    // The last attempt gets a full pause as well, so one more is needed before the wait ends.
    pause();
    EXPECT_TRUE(pings.asked.isEmpty());
    EXPECT_FALSE(controller.waitingFor().has_value());
    EXPECT_FALSE(controller.isFollowing());
    // Giving up leaves the sent message in place: a machine that stays silent is not reported as
    // an error.
    EXPECT_EQ(controller.message(), "Paquet envoyé à NAS. Le démarrage prend en général une à deux minutes.");
    EXPECT_EQ(controller.statusLine(target(id)), "3c:7c:3f:12:ab:cd");
}

TEST_F(WakeFixture, NoFollowUpWithoutHostOrWithoutAnySend)
{
    const QUuid quiet = add("", "");
    controller.wake(quiet);
    // 6 bytes of 0xFF and 16 copies of a 6-byte MAC make 102. Reading the packet also empties the
    // socket for the silence checked at the end.
    EXPECT_EQ(catcher.receive().size(), 102);
    EXPECT_EQ(controller.message(), "Paquet envoyé à 3c:7c:3f:12:ab:cd. Le démarrage prend en général une à deux minutes.");
    EXPECT_FALSE(controller.waitingFor().has_value());

    // A broadcast field edited by hand into a name: nothing can be sent.
    WakeTarget edited = target(add("NAS", "127.0.0.1"));
    edited.broadcast = "nas.local";
    // Written straight to the store, because controller.add() checks its fields and would not let
    // such a broadcast through.
    store.upsert(edited);
    controller.wake(edited.id);
    EXPECT_EQ(controller.message(),
              "Envoi impossible : nas.local : adresse invalide. Vérifiez la connexion au réseau et le pare-feu.");
    EXPECT_TRUE(controller.messageIsError());
    EXPECT_FALSE(controller.waitingFor().has_value());
    EXPECT_TRUE(pings.asked.isEmpty());

    // A MAC edited by hand into nonsense: the button does nothing.
    edited.mac = "zz";
    store.upsert(edited);
    controller.wake(edited.id);
    EXPECT_TRUE(controller.messageIsError());
    // Covers both failed wakes, since the socket was emptied before them. Silence is the expected
    // result, so the wait is kept to 200 ms instead of the default five seconds.
    EXPECT_EQ(catcher.receive(200), QByteArray());
}

TEST_F(WakeFixture, CancellingKeepsTheLineAndDropsTheLateAnswer)
{
    const QUuid id = add("NAS", "127.0.0.1");
    controller.wake(id);
    controller.cancel();
    answer(0, true);
    EXPECT_FALSE(controller.hasAnswered(id));
    EXPECT_EQ(controller.waitingFor(), id); // cancelling changes neither the mark nor the line
    EXPECT_FALSE(controller.messageIsError());
    pause();
    // The single ping is the one wake() asked; a pause after cancel() asks for no other.
    EXPECT_EQ(pings.asked.size(), 1);
}

TEST(WakeOnLANControllerStore, AnUnreadableListIsSaidOnTheResultLine)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("wake-on-lan.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An array cut off before its closing bracket. It must be on disk before the store is built,
    // as the controller already has the error to show right after construction.
    file.write("[{]");
    file.close();
    WakeOnLANStore store(dir.path());
    WakeOnLANController controller(store);
    ASSERT_TRUE(controller.message().has_value());
    EXPECT_TRUE(controller.message()->startsWith("Lecture de la liste impossible : "));
    EXPECT_TRUE(controller.messageIsError());
}

TEST(WakeOnLANControllerStore, AFailedSaveIsSaidOnTheResultLine)
{
    QTemporaryDir dir;
    // Creating a file below a regular file fails even for root, which removing write permission
    // from a folder would not ensure.
    QFile blocker(dir.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    WakeOnLANStore store(blocker.fileName());
    WakeOnLANController controller(store);
    EXPECT_FALSE(controller.message().has_value());
    // add() returns true because the fields are valid and the target was taken; the failed save is
    // told through message() alone.
    EXPECT_TRUE(controller.add("NAS", "3c:7c:3f:12:ab:cd", "", ""));
    ASSERT_TRUE(controller.message().has_value());
    EXPECT_TRUE(controller.message()->startsWith("Enregistrement impossible : "));
    EXPECT_TRUE(controller.messageIsError());
    EXPECT_EQ(store.targets().size(), 1); // kept in memory
}
