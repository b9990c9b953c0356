// The editor's rules without its widgets: authentication states, the note, when saving is
// allowed, the explanation, and what saving writes.
#include "tunnels/TunnelEditorState.h"
#include "tunnels/TunnelManager.h"

#include "FakeCredentials.h"
#include "model/QtPrinters.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeCredentials;
using Choice = TunnelEditorState::Choice;

namespace {

Tunnel valid()
{
    Tunnel t;
    t.sshHost = QStringLiteral("srv");
    return t;
}

} // namespace

TEST(TunnelEditorState, ExplanationPerKind)
{
    TunnelEditorState s(Tunnel(), true);
    EXPECT_EQ(s.explanation(), QStringLiteral("Les clients de cet ordinateur se connectent à 127.0.0.1:8080 ; le trafic "
                                              "ressort du serveur SSH vers localhost:80."));
    s.tunnel.kind = TunnelKind::remote;
    // The same state is changed step by step, so port 10000 set here also shows up in the SOCKS
    // text below. The default target localhost:80 appears in the first two texts and drops out of
    // the last.
    s.tunnel.listenPort = 10000;
    EXPECT_EQ(s.explanation(), QStringLiteral("Le serveur SSH écoute sur son port 10000 et renvoie le trafic vers "
                                              "localhost:80, vu depuis cet ordinateur."));
    s.tunnel.kind = TunnelKind::dynamic;
    EXPECT_EQ(s.explanation(), QStringLiteral("Cet ordinateur ouvre un proxy SOCKS sur 127.0.0.1:10000 : toute application "
                                              "qui l'utilise sort par le serveur SSH."));
}

TEST(TunnelEditorState, AuthenticationStatesNotesAndSaving)
{
    FakeCredentials store;
    // The order of these two lines matters: further down, switching to password mode without an
    // earlier choice must pick ops because it was made first.
    const TunnelCredential ops = store.make(QStringLiteral("Prod"), QStringLiteral("ops"));
    const TunnelCredential blank = store.make(QStringLiteral("Sans nom"), QString());

    // An existing credential: no password field, saving allowed with its user.
    Tunnel withCredential = valid();
    // Password mode isn't set by hand; the state derives it from the credential on the tunnel it
    // is given. The tunnel has no user of its own, so "ops" can come from the credential alone.
    withCredential.credentialID = ops.id;
    TunnelEditorState s(withCredential, false);
    EXPECT_TRUE(s.usesPassword);
    EXPECT_EQ(s.choice(), Choice(TunnelEditorState::CredentialChoice{ops.id}));
    EXPECT_EQ(s.effectiveUser(store), QStringLiteral("ops"));
    EXPECT_EQ(s.passwordNote(store), std::nullopt);
    EXPECT_TRUE(s.canSave(store));

    // A deleted credential: kept, explained.
    Tunnel gone = valid();
    // A random id the store has never seen plays the deleted credential. Saving stays possible
    // because the tunnel carries its own user, admin.
    gone.credentialID = QUuid::createUuid();
    gone.sshUser = QStringLiteral("admin");
    TunnelEditorState g(gone, false);
    EXPECT_EQ(g.missingCredential(store), gone.credentialID);
    EXPECT_EQ(g.passwordNote(store), QStringLiteral("L'identifiant de ce tunnel n'est plus dans le coffre : son mot de passe "
                                                    "sera demandé à chaque démarrage."));
    EXPECT_TRUE(g.canSave(store));

    // No user anywhere.
    Tunnel noUser = valid();
    // This credential exists but its user name is empty, and so is the tunnel's, so neither of the
    // two places gives a user.
    noUser.credentialID = blank.id;
    TunnelEditorState n(noUser, false);
    EXPECT_EQ(n.passwordNote(store), QStringLiteral("Indiquez l'utilisateur du serveur SSH."));
    EXPECT_FALSE(n.canSave(store));
    n.tunnel.sshUser = QStringLiteral(" ");  // spaces count
    EXPECT_TRUE(n.canSave(store));

    // Back and forth keeps the credential, drops the typed password.
    s.setChoice(TunnelEditorState::NewPassword{});
    s.password = QStringLiteral("x");
    // Blank is chosen, not ops, so that the way back can be told from the default. Key mode clears
    // the tunnel's credentialID, yet password mode must bring back blank; falling back to the
    // first in the store would give ops.
    s.setChoice(TunnelEditorState::CredentialChoice{blank.id});
    s.setPasswordMode(false, store);
    EXPECT_FALSE(s.tunnel.credentialID.has_value());
    EXPECT_TRUE(s.password.isEmpty());
    s.setPasswordMode(true, store);
    EXPECT_EQ(s.tunnel.credentialID, blank.id);
    EXPECT_FALSE(s.newPassword);

    // Password mode: the first credential, or straight to a new password when there is none.
    TunnelEditorState first(valid(), true);
    // No credential was chosen before, so there is nothing to bring back and the first of the
    // store is taken.
    first.setPasswordMode(true, store);
    EXPECT_EQ(first.tunnel.credentialID, ops.id);
    FakeCredentials empty;
    TunnelEditorState fresh(valid(), true);
    // With host and user filled in, the password is the one thing still lacking, so canSave turns
    // on it alone. Three spaces are enough: the password isn't trimmed before the check.
    fresh.tunnel.sshUser = QStringLiteral("admin");
    fresh.setPasswordMode(true, empty);
    EXPECT_TRUE(fresh.newPassword);
    EXPECT_EQ(fresh.choice(), Choice(TunnelEditorState::NewPassword{}));
    EXPECT_FALSE(fresh.canSave(empty));
    fresh.password = QStringLiteral("   ");
    EXPECT_TRUE(fresh.canSave(empty));

    // Not valid: never.
    TunnelEditorState invalid(Tunnel(), true);
    // A default tunnel has no SSH host. It is in key mode, so no user or password rule can be the
    // cause of the refusal.
    EXPECT_FALSE(invalid.canSave(store));
}

TEST(TunnelEditorState, SavingANewPasswordMakesOneCredential)
{
    QTemporaryDir dir;
    // Nothing is started in this test; the manager serves as the list of saved tunnels and the
    // place where errors are reported.
    TunnelManager manager(dir.path(), [] { return Environment(); });
    FakeCredentials store;
    Tunnel t = valid();
    t.name = QStringLiteral("base-clients");
    t.sshUser = QStringLiteral("admin");
    TunnelEditorState s(t, true);
    s.setPasswordMode(true, store);
    s.password = QStringLiteral("s3cret");

    // The password has to reach the vault before the tunnel is saved. When the vault refuses, save
    // stops there: no tunnel that points to a credential nobody stored, no half-made credential,
    // and the typed password stays for another try.
    store.vaultRefuses = true;
    EXPECT_FALSE(s.save(store, manager));
    EXPECT_EQ(manager.lastError(), QStringLiteral("Enregistrement du mot de passe impossible : Trousseau indisponible"));
    EXPECT_TRUE(manager.tunnels().isEmpty());
    EXPECT_TRUE(store.list.isEmpty());
    EXPECT_EQ(s.password, QStringLiteral("s3cret"));

    store.vaultRefuses = false;
    // The same state is saved again without typing anything anew, which works because the failed
    // attempt left it as it was.
    EXPECT_TRUE(s.save(store, manager));
    ASSERT_EQ(store.list.size(), 1);
    EXPECT_EQ(store.list[0].name, QStringLiteral("Tunnel « base-clients »"));
    EXPECT_EQ(store.list[0].username, QStringLiteral("admin"));
    EXPECT_EQ(store.passwords.value(store.list[0].id), QStringLiteral("s3cret"));
    ASSERT_EQ(manager.tunnels().size(), 1);
    // The link between the two stores: the tunnel holds the id of the credential just made, and
    // the password itself is found under that id in the vault. Once stored, the typed copy is
    // emptied.
    EXPECT_EQ(manager.tunnels()[0].credentialID, store.list[0].id);
    EXPECT_TRUE(s.password.isEmpty());

    Tunnel unnamed = valid();
    // Without a name, the credential is called after the two ends of the tunnel, here the
    // defaults.
    EXPECT_EQ(TunnelEditorState::credentialName(unnamed), QStringLiteral("Tunnel « 127.0.0.1:8080 \u2192 localhost:80 »"));

    // Key mode drops the credential; the key path stays.
    Tunnel keyed = manager.tunnels()[0];
    keyed.privateKeyPath = QStringLiteral("~/.ssh/id");
    // The copy keeps the id of the saved tunnel, so saving replaces that entry rather than adding
    // a second one.
    TunnelEditorState k(keyed, false);
    k.setPasswordMode(false, store);
    EXPECT_TRUE(k.save(store, manager));
    EXPECT_FALSE(manager.tunnels()[0].credentialID.has_value());
    EXPECT_EQ(manager.tunnels()[0].privateKeyPath, QStringLiteral("~/.ssh/id"));
    // The tunnel lets go of its credential, but the credential stays in the store.
    EXPECT_EQ(store.list.size(), 1);
}

// A port another tunnel listens on is refused with that tunnel named; nothing is saved. Remote
// forwards share a port only on the same server; the tunnel itself may keep its own port.
TEST(TunnelEditorState, APortAnotherTunnelUsesIsRefused)
{
    QTemporaryDir dir;
    TunnelManager manager(dir.path(), [] { return Environment(); });
    FakeCredentials store;
    Tunnel web = valid();
    web.name = QStringLiteral("web");
    web.listenPort = 8443;
    manager.upsert(web);
    Tunnel remote = valid();
    remote.kind = TunnelKind::remote;
    remote.listenPort = 9000;
    manager.upsert(remote);

    struct Case {
        const char* what;
        TunnelKind kind;
        QString listenHost;
        qint64 port;
        QString sshHost;
        bool refused;
    };
    const Case cases[] = {
        {"same local port", TunnelKind::local, QStringLiteral("127.0.0.1"), 8443, QStringLiteral("srv"), true},
        {"SOCKS on it, every address", TunnelKind::dynamic, QStringLiteral("0.0.0.0"), 8443, QStringLiteral("srv"), true},
        {"another local port", TunnelKind::local, QStringLiteral("127.0.0.1"), 8444, QStringLiteral("srv"), false},
        {"remote port of the same server", TunnelKind::remote, QStringLiteral("127.0.0.1"), 9000, QStringLiteral("srv"), true},
        {"same remote port, another server", TunnelKind::remote, QStringLiteral("127.0.0.1"), 9000, QStringLiteral("autre"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tunnel per row, hence a new id; with the id of a saved one, its port would count
        // as its own.
        Tunnel t = valid();
        t.kind = c.kind;
        t.listenHost = c.listenHost;
        t.listenPort = c.port;
        t.sshHost = c.sshHost;
        TunnelEditorState s(t, true);
        const int before = int(manager.tunnels().size());
        EXPECT_EQ(s.portConflict(manager).has_value(), c.refused);
        EXPECT_EQ(s.save(store, manager), !c.refused);
        // A refusal leaves the count at 2, an accepted save makes it 3.
        EXPECT_EQ(int(manager.tunnels().size()), before + (c.refused ? 0 : 1));
        if (c.refused)
            EXPECT_TRUE(manager.lastError().startsWith(QStringLiteral("Le port %1 est déjà celui du tunnel « ").arg(c.port)))
                << manager.lastError().toStdString();
        // Accepted tunnels are taken out again so that each row meets the same two tunnels.
        if (!c.refused)
            manager.remove(t);
    }
    // Saving a tunnel again on its own port is no conflict.
    TunnelEditorState again(web, false);
    // The manager recognises web by its id and leaves it out of the comparison with port 8443.
    EXPECT_FALSE(again.portConflict(manager).has_value());
    EXPECT_TRUE(again.save(store, manager));
}
