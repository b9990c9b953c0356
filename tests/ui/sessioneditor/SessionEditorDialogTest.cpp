// The session editor driven as a user would: the sections of every type, the type bar, saving,
// opening without saving, a store that cannot write, the credential, key, serial, S3, RDP and
// macro controls. A screenshot per session type.
#include "model/SessionStore.h"
#include "terminal/macros/MacroStore.h"
#include "ui/sessioneditor/SessionEditorDialog.h"

#include "platform/SymbolIcons.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The list is public: a test changes it directly, and the dialog sees the change the next time it
// asks, not before.
class FakeCredentials : public CredentialChoices {
public:
    QList<CredentialChoice> list;
    QList<CredentialChoice> credentials() const override { return list; }
};

// Counts the rescans and leaves the list alone, so a test can tell when the dialog asks for one.
class FakeKeys : public KeyChoices {
public:
    QList<KeyChoice> list;
    int refreshes = 0;
    QList<KeyChoice> keys() const override { return list; }
    void refresh() override { ++refreshes; }
};

// Gives the session its type's usual port, as a new one would have. Port rules that depend on the
// default being untouched rely on this.
Session newSession(SessionType type, const QString& host = QStringLiteral("srv01.exemple.fr"))
{
    Session s;
    s.type = type;
    s.port = defaultPort(type);
    s.host = host;
    return s;
}

// Everything the dialog needs, around one dialog at a time. The dialog is declared after the
// stores and fakes it points to, so it is destroyed before them. Pointers and a lambda refer to
// this object, so it must not be copied or moved.
struct Editor {
    QTemporaryDir dir;
    SessionStore store{dir.path()};
    FakeCredentials credentials;
    FakeKeys keys;
    MacroStore macros{dir.path()};
    QStringList ports;
    std::unique_ptr<SessionEditorDialog> dialog;

    // Left empty, sessions are saved in the personal store. It has to be set before open(), which
    // hands it to the dialog.
    std::function<void(const Session&, std::function<void(bool)>)> saveInTeam;

    // Can be called several times in one test. The new dialog replaces the previous one, so
    // widgets and signal spies taken from the old one must be fetched again.
    SessionEditorDialog& open(const Session& session, bool isNew)
    {
        SessionEditorDialog::Services services;
        services.saveInTeam = saveInTeam;
        services.store = &store;
        services.credentials = &credentials;
        services.keys = &keys;
        services.macros = &macros;
        services.home = QStringLiteral("/home/u");
        // A function and not a list: the dialog gets the ports as they are when it asks, so a test
        // can change them while it is open.
        services.serialPorts = [this] { return ports; };
        dialog = std::make_unique<SessionEditorDialog>(services, session, isNew);
        dialog->show();
        QApplication::processEvents();
        return *dialog;
    }

    // Finds a widget by its object name. A missing one is reported by name but null is still
    // returned, so a caller that uses the result directly stops there.
    template <typename T>
    T* find(const char* name) const
    {
        T* w = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Asks whether the widget is hidden by itself or by a parent below the dialog. One that is
    // merely scrolled out of the form counts as shown.
    bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(dialog.get()); }
    // Typed key by key, accented letters included, over what the field held.
    void type(QLineEdit* edit, const QString& text)
    {
        // The field is emptied first, so typing an empty text simply clears it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    void click(const char* name)
    {
        QAbstractButton* button = find<QAbstractButton>(name);
        // A check box fills its form row: its box and text sit at the leading edge.
        const QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(8, button->height() / 2) : button->rect().center();
        // The click is a real mouse event at that point, so a disabled button ignores it as it
        // would for a user.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
    }
    // The menus are filled when they are about to open. Sending that signal fills them without
    // showing anything, and the actions returned are those of that moment.
    QList<QAction*> menuActions(const char* button)
    {
        QMenu* menu = find<QToolButton>(button)->menu();
        Q_EMIT menu->aboutToShow();
        return menu->actions();
    }
};

// The picture once the layouts have settled.
void screenshot(QWidget* widget, const QString& name)
{
    // The second pass handles the events that the first one posts, such as a new layout after a
    // widget has been shown.
    QApplication::processEvents();
    QApplication::processEvents();
    test::saveScreenshot(widget, name);
}

// Separators become a dash, so their place in the menu is compared too.
QStringList texts(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* a : actions)
        out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
}

} // namespace

// What each type shows, and a picture of each.
TEST(SessionEditorDialog, SectionsOfEveryType)
{
    // Names in both columns are looked up in the dialog, so a control that a type does not use
    // must exist and be hidden. Leaving it out altogether would make the lookup fail.
    const struct {
        SessionType type;
        QStringList shown;
        QStringList hidden;
    } cases[] = {
        {SessionType::ssh, {"host", "port", "user", "credential", "sshOptions", "x11Forwarding", "remoteCommand", "advanced", "startupSection"},
         {"serialDevice", "shellCommand", "address", "s3Endpoint", "rdpScreen", "vncOptions", "ftpOptions"}},
        // Telnet offers a stored password: it is typed at the login prompt.
        {SessionType::telnet, {"host", "port", "user", "credential", "startupSection"}, {"sshOptions", "ftpOptions"}},
        {SessionType::rdp, {"host", "credential", "rdpScreen", "rdpSharing", "rdpConnection", "rdpEnterprise", "domain"},
         {"sshOptions", "startupSection", "sharedFolders", "enterpriseGroup"}},
        {SessionType::vnc, {"host", "credential", "vncOptions", "vncGateway"}, {"sshOptions", "rdpScreen", "startupSection"}},
        {SessionType::sftp, {"host", "sshOptions", "agentForwarding", "privateKey", "jumpHost"},
         {"x11Forwarding", "remoteCommand", "advanced", "startupSection"}},
        {SessionType::ftp, {"host", "credential", "ftpOptions", "ftps"}, {"sshOptions", "startupSection"}},
        {SessionType::s3, {"s3Presets", "s3Endpoint", "s3Port", "https", "region", "addressing", "bucket", "accessKey", "s3Credential"},
         {"host", "port", "user", "credential", "httpWarning", "sshOptions", "startupSection"}},
        {SessionType::serial, {"serialDevice", "serialDetected", "serialSpeed", "startupSection"}, {"host", "user", "credential", "sshOptions"}},
        {SessionType::shell, {"shellCommand", "startupSection"}, {"host", "port", "credential", "sshOptions"}},
        // Mosh goes through no jump host: the field is not offered.
        {SessionType::mosh, {"host", "sshOptions", "agentForwarding", "privateKey", "startupSection"},
         {"x11Forwarding", "remoteCommand", "jumpHost"}},
        {SessionType::browser, {"address"}, {"host", "port", "sshOptions", "startupSection", "ftpOptions"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.type).toStdString());
        // A new editor for each type, so nothing shown by one type can remain for the next.
        Editor e;
        // The same host field holds an address, a device path, an S3 endpoint or a server name,
        // depending on the type.
        Session s = newSession(c.type, c.type == SessionType::browser ? QStringLiteral("https://intranet.exemple.fr")
                                       : c.type == SessionType::serial ? QStringLiteral("/dev/ttyUSB0")
                                       : c.type == SessionType::s3 ? QStringLiteral("s3.fr-par.scw.cloud")
                                                                   : QStringLiteral("srv01.exemple.fr"));
        s.name = QStringLiteral("Serveur de test");
        e.open(s, true);
        for (const QString& name : c.shown)
            EXPECT_TRUE(e.shown(name.toLatin1().constData())) << name.toStdString();
        for (const QString& name : c.hidden)
            EXPECT_FALSE(e.shown(name.toLatin1().constData())) << name.toStdString();
        // The size is the same for every type: sections that come and go must not resize the
        // window.
        EXPECT_EQ(e.dialog->size(), QSize(760, 700));
        // The buttons of the type bar are named "type_" followed by the type's text.
        EXPECT_TRUE(e.find<QAbstractButton>(("type_" + toString(c.type)).toLatin1().constData())->isChecked());
        screenshot(e.dialog.get(), QStringLiteral("session-editor-") + toString(c.type));
    }
}

// A jump host kept from an ssh session stays visible once the session is Mosh, so it can be
// removed; emptied, the field goes.
TEST(SessionEditorDialog, MoshShowsAJumpHostOnlyToRemoveIt)
{
    Editor e;
    e.open(newSession(SessionType::ssh, QStringLiteral("srv01.exemple.fr")), true);
    e.type(e.find<QLineEdit>("jumpHost"), "root@bastion:22");
    e.click("type_mosh");
    EXPECT_TRUE(e.shown("jumpHost"));
    // Changing the type keeps the value; the field is shown because it still holds something.
    EXPECT_EQ(e.find<QLineEdit>("jumpHost")->text(), "root@bastion:22");
    e.type(e.find<QLineEdit>("jumpHost"), "");
    // The field goes as soon as its text is empty, without another change of type, and the
    // session's value is emptied with it.
    EXPECT_FALSE(e.shown("jumpHost"));
    EXPECT_EQ(e.dialog->editing().session.ssh.jumpHost, "");
    e.click("type_ssh");
    // For ssh the field is offered even when empty.
    EXPECT_TRUE(e.shown("jumpHost"));
}

TEST(SessionEditorDialog, TypeBarAndValidity)
{
    Editor e;
    // The host is empty on purpose, so the editor opens in a state that cannot be saved.
    e.open(newSession(SessionType::ssh, QString()), true);
    auto* primary = e.find<QPushButton>("primary");
    EXPECT_EQ(primary->text(), "OK");
    EXPECT_FALSE(primary->isEnabled()) << "no host";
    e.type(e.find<QLineEdit>("host"), "   ");
    EXPECT_FALSE(primary->isEnabled()) << "blanks only";
    e.click("type_telnet");
    // The port was still the ssh default of 22, so it follows the type to 23.
    EXPECT_EQ(e.dialog->editing().session.port, 23);
    EXPECT_EQ(e.find<QLineEdit>("port")->text(), "23");
    e.click("type_serial");
    // A serial session keeps its speed in the port field of the model, which is why a default of
    // 115200 appears here.
    EXPECT_EQ(e.dialog->editing().session.port, 115200);
    EXPECT_EQ(e.find<QComboBox>("serialSpeed")->currentText(), "115200");
    e.click("type_shell");
    EXPECT_TRUE(primary->isEnabled()) << "a shell needs no host";
    e.click("type_ssh");
    // Back through telnet, serial and shell, the port is 22 again: values set by the type bar do
    // not count as chosen by the user.
    EXPECT_EQ(e.dialog->editing().session.port, 22);
    // Emptied to type a new number, the field stays empty while the user types.
    auto* port = e.find<QLineEdit>("port");
    // The window has to be active before a field can hold the focus, and the rule checked here
    // depends on the focus.
    QApplication::setActiveWindow(e.dialog.get());
    port->setFocus();
    ASSERT_TRUE(port->hasFocus());
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    // The keys go straight to the other field without moving the focus. The edit makes the form
    // update while the port field is empty and still focused.
    e.type(e.find<QLineEdit>("user"), "a");
    EXPECT_EQ(port->text(), "") << "not put back under the user's fingers";
    // An empty field is not a number, so the session keeps its last valid port.
    EXPECT_EQ(e.dialog->editing().session.port, 22);
    e.type(port, "2222");
    e.click("type_rdp");
    // 2222 is not the default of ssh, so it is taken as a choice and is not replaced by that of
    // RDP.
    EXPECT_EQ(e.dialog->editing().session.port, 2222) << "a port the user set stays";
    e.type(e.find<QLineEdit>("host"), "srv");
    EXPECT_TRUE(primary->isEnabled());
    // Searched directly, because find() would report the absence that is expected here.
    EXPECT_FALSE(e.dialog->findChild<QPushButton*>("openWithoutSaving")) << "only for an existing session";
}

// What opening would refuse cannot be saved: OK stays grey, the gate's reason is shown under the
// field it names, and Return stores nothing.
TEST(SessionEditorDialog, RefusedValuesAreToldBesideTheirFieldAndNotSaved)
{
    // Each case starts from a valid session and spoils one field. The note is the label that must
    // appear; it belongs to the field at fault.
    const struct {
        const char* what;
        SessionType type;
        const char* field; // the line edit typed into
        const char* text;
        const char* note;  // where the reason appears
    } cases[] = {
        {"option as host", SessionType::ssh, "host", "-oProxyCommand=touch /tmp/x", "hostProblem"},
        {"port out of range", SessionType::ssh, "port", "70000", "portProblem"},
        {"empty host", SessionType::telnet, "host", "", "hostProblem"},
        {"bad jump host", SessionType::ssh, "jumpHost", "a;b", "jumpHostProblem"},
        {"s3 port", SessionType::s3, "s3Port", "99999", "s3PortProblem"},
        {"empty address", SessionType::browser, "address", "", "addressProblem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e;
        e.open(newSession(c.type, c.type == SessionType::s3 ? QStringLiteral("s3.exemple.fr") : QStringLiteral("srv")), true);
        auto* primary = e.find<QPushButton>("primary");
        // Checked before typing, so the refusal below can only come from the typed text.
        ASSERT_TRUE(primary->isEnabled());
        EXPECT_FALSE(e.shown(c.note));
        auto* edit = e.find<QLineEdit>(c.field);
        e.type(edit, QString::fromUtf8(c.text));
        EXPECT_FALSE(primary->isEnabled());
        auto* note = e.find<QLabel>(c.note);
        EXPECT_TRUE(e.shown(c.note));
        EXPECT_FALSE(note->text().isEmpty());
        const std::optional<SessionEditing::Problem> problem = e.dialog->editing().problem();
        ASSERT_TRUE(problem.has_value());
        // The label repeats the message of the problem found by the editing model, so the two
        // cannot say different things.
        EXPECT_EQ(note->text(), problem->message);
        // The reason is shown in one place: beside its field, not in the bar as well.
        EXPECT_FALSE(e.shown("barProblem"));
        // Return is the keyboard's way to OK, and it has to be stopped just like the greyed
        // button.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(e.store.sessions().isEmpty());
        EXPECT_NE(e.dialog->result(), QDialog::Accepted);
        // Compared as a string, since comparing the two pointers would not compare the text.
        if (std::string(c.what) == "port out of range")
            screenshot(e.dialog.get(), "session-editor-port-refused");
    }
    // The port field takes digits only, five at most.
    Editor e;
    e.open(newSession(SessionType::ssh), true);
    auto* port = e.find<QLineEdit>("port");
    // The minus sign is refused, the first five digits are kept and 678 is dropped. 12345 is also
    // a valid port, so the session takes it.
    e.type(port, "-12345678");
    EXPECT_EQ(port->text(), "12345");
    EXPECT_EQ(e.dialog->editing().session.port, 12345);
}

namespace {

// The distinct colours of a symbol's opaque pixels, coarsely: a symbol painted in one flat colour
// (the SSH terminal window, the VNC screen) has one and reads as a plain block.
int shadesOf(const QPixmap& pixmap)
{
    // One known pixel format, so that colour and transparency are read the same way whatever the
    // source.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> shades;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Skips the half transparent pixels of smoothed edges, which would pass for extra
            // shades. Of the rest, only the top three bits of each channel count: 200 and 210 both
            // become 192, so small differences of tone are one shade.
            if (qAlpha(p) > 200)
                shades.insert(qRgb(qRed(p) & 0xE0, qGreen(p) & 0xE0, qBlue(p) & 0xE0));
        }
    return int(shades.size());
}

} // namespace

TEST(SessionEditorDialog, TypeSymbolsKeepTheirInnerDrawing)
{
    for (SessionType type : {SessionType::ssh, SessionType::vnc}) {
        SCOPED_TRACE(toString(type).toStdString());
        Editor e;
        // The host does not matter here; the session is only needed for its type's symbol.
        const Session session = newSession(type, QString());
        e.open(session, true);
        // Where the theme draws the symbol in several shades, so do the editor's tile and swatch.
        const auto themeShades = [&](int size) { return shadesOf(SymbolIcons::icon(session.symbol()).pixmap(size, size)); };
        // A condition on the icon theme rather than on the editor: with a flat symbol in the
        // theme, the checks below would prove nothing.
        ASSERT_GE(themeShades(20), 2) << "the theme's symbol has an inner drawing";
        EXPECT_GE(shadesOf(e.find<QToolButton>(("type_" + toString(type)).toLatin1().constData())->icon().pixmap(20, 20)), 2);
        // The swatch is smaller, and at 18 the theme itself may give a flat drawing. The editor is
        // only held to what the theme offers at that size.
        if (themeShades(18) >= 2)
            EXPECT_GE(shadesOf(e.find<QLabel>("iconSymbol")->pixmap()), 2);
        if (type == SessionType::ssh)
            screenshot(e.find<QWidget>("typeBar"), "session-editor-type-bar");
    }
}

TEST(SessionEditorDialog, SavingANewSessionStoresAndOpensIt)
{
    Editor e;
    e.open(newSession(SessionType::ssh), true);
    // Set up before the save, so the signal sent during it is recorded.
    QSignalSpy opened(e.dialog.get(), &SessionEditorDialog::openRequested);
    // The path is split at the slashes, each part is trimmed and the blank one between the two
    // slashes is dropped: " Prod / /Web " becomes "Prod/Web".
    e.type(e.find<QLineEdit>("folder"), " Prod / /Web ");
    e.type(e.find<QLineEdit>("name"), "Web");
    // Return in a field does what the OK button does.
    QTest::keyClick(e.find<QLineEdit>("name"), Qt::Key_Return);
    ASSERT_EQ(e.store.sessions().size(), 1);
    EXPECT_EQ(e.store.sessions()[0].folder, "Prod/Web");
    EXPECT_EQ(e.store.sessions()[0].name, "Web");
    // The signal carries the session, then whether it was saved.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0][1].toBool()) << "persist";
    EXPECT_EQ(e.dialog->result(), QDialog::Accepted);
}

TEST(SessionEditorDialog, ASharedSessionIsHandedToItsFolderAndClosesOnlyOnceWritten)
{
    Editor e;
    QList<Session> handed;
    std::function<void(bool)> answer;
    // Keeps the callback instead of answering at once, so the test decides when the write ends and
    // can look at the dialog in between.
    e.saveInTeam = [&](const Session& session, std::function<void(bool)> done) {
        handed.append(session);
        answer = std::move(done);
    };
    e.open(newSession(SessionType::ssh), true);
    QSignalSpy opened(e.dialog.get(), &SessionEditorDialog::openRequested);
    // Its place is the shared folder's: no personal folder to choose.
    EXPECT_FALSE(e.shown("folder"));
    e.type(e.find<QLineEdit>("name"), "Web");
    QTest::keyClick(e.find<QLineEdit>("name"), Qt::Key_Return);
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].name, "Web");
    // The session is in the other party's hands; the personal store must not receive a copy.
    EXPECT_TRUE(e.store.sessions().isEmpty());
    // Declined (credential question or owner check): the edits stay on screen.
    answer(false);
    // Only the answer closes the dialog. A refusal leaves it open, and the same editor can be sent
    // again.
    EXPECT_TRUE(e.dialog->isVisible());
    QTest::keyClick(e.find<QLineEdit>("name"), Qt::Key_Return);
    // The second attempt is a new request with its own callback, which replaces the first one in
    // answer.
    ASSERT_EQ(handed.size(), 2);
    answer(true);
    EXPECT_EQ(e.dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(e.store.sessions().isEmpty());
    // Unlike a new personal session, a shared one is not opened once it is saved.
    EXPECT_TRUE(opened.isEmpty());
}

TEST(SessionEditorDialog, EditingExistingSessions)
{
    Editor e;
    Session stored = newSession(SessionType::ssh);
    stored.name = "Avant";
    // Stored first, so that the editor works on a session the store already knows.
    e.store.upsert(stored);

    // Saving changes the store and opens nothing.
    e.open(stored, false);
    // Each open() makes another dialog, so each part of this test needs its own spy.
    QSignalSpy opened(e.dialog.get(), &SessionEditorDialog::openRequested);
    // The button reads "OK" for a new session, which it saves and opens, and this for an existing
    // one, which it only saves.
    EXPECT_EQ(e.find<QPushButton>("primary")->text(), "Enregistrer");
    e.type(e.find<QLineEdit>("name"), "Après");
    e.click("primary");
    EXPECT_EQ(e.store.sessions()[0].name, "Après");
    EXPECT_TRUE(opened.isEmpty());

    // Opening without saving hands over the edited copy and leaves the store as it was.
    e.open(e.store.sessions()[0], false);
    QSignalSpy openedOnly(e.dialog.get(), &SessionEditorDialog::openRequested);
    e.type(e.find<QLineEdit>("host"), "autre.exemple.fr");
    e.click("openWithoutSaving");
    ASSERT_EQ(openedOnly.size(), 1);
    // The signal's argument is read back as a Session, so what is compared is the copy handed
    // over, not the stored one.
    EXPECT_EQ(openedOnly[0][0].value<Session>().host, "autre.exemple.fr");
    // False tells the receiver that this session was not saved.
    EXPECT_FALSE(openedOnly[0][1].toBool());
    EXPECT_EQ(e.store.sessions()[0].host, "srv01.exemple.fr");

    // Cancel after several type changes changes nothing.
    e.open(e.store.sessions()[0], false);
    // The type changes also change the port in the edited copy, so the store is checked for both
    // the type and the port after the cancel.
    e.click("type_rdp");
    e.click("type_serial");
    e.click("cancel");
    EXPECT_EQ(e.store.sessions()[0].type, SessionType::ssh);
    EXPECT_EQ(e.store.sessions()[0].port, 22);
}

// The store cannot write its file: the user is told, and the editor stays open to try again.
TEST(SessionEditorDialog, AFailedSaveIsShown)
{
    QTemporaryDir dir;
    // An ordinary file takes the name of the data folder. Nothing can be created under it, so
    // every write by the store fails, even for a user with full rights.
    QFile blocker(dir.path() + "/data");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SessionStore store(dir.path() + "/data");
    SessionEditorDialog::Services services;
    services.store = &store;
    // Built without the Editor helper, whose store can write. Credentials, keys and macros are
    // left unset.
    SessionEditorDialog dialog(services, newSession(SessionType::ssh), true);
    dialog.show();
    QSignalSpy opened(&dialog, &SessionEditorDialog::openRequested);
    QTest::mouseClick(dialog.findChild<QPushButton*>("primary"), Qt::LeftButton);
    // The message is a child of the dialog and the click has already returned, so it does not
    // block; it is found while still open.
    auto* box = dialog.findChild<QMessageBox*>("saveFailed");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->informativeText().startsWith("Enregistrement des sessions impossible : "))
        << box->informativeText().toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(opened.isEmpty()) << "nothing is opened from a session that was not saved";
    screenshot(&dialog, QStringLiteral("session-editor-save-failed"));
    // Closes the message before the dialog it belongs to goes out of scope.
    box->accept();
}

TEST(SessionEditorDialog, CredentialPickerFollowsTheStore)
{
    Editor e;
    const QUuid id = QUuid::createUuid();
    // The entries are the id, the label in the picker and the user name shown in the greyed field.
    e.credentials.list = {{id, "Prod - admin", "admin"}};
    e.open(newSession(SessionType::rdp), true);
    auto* picker = e.find<QComboBox>("credential");
    auto* user = e.find<QLineEdit>("user");
    // The entry for no credential comes first, so the stored one is at index 1.
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "Aucun");
    EXPECT_EQ(user->placeholderText(), "demandé à la connexion");
    EXPECT_TRUE(e.shown("domain"));

    picker->setCurrentIndex(1);
    // Setting the index from code does not send activated, which Qt sends for a user's choice. The
    // test sends it itself; without it the session would not change.
    Q_EMIT picker->activated(1);
    EXPECT_EQ(e.dialog->editing().session.credentialID, id);
    EXPECT_FALSE(user->isEnabled());
    // The credential's user name appears as a hint only; the session's own field is not filled
    // with it.
    EXPECT_EQ(user->placeholderText(), "admin");
    EXPECT_FALSE(e.shown("domain")) << "a credential carries its own domain";

    // Deleted from the store: the field is editable again and nothing is selected.
    e.credentials.list.clear();
    // Called by hand, because this fake has no signal that the dialog could follow.
    e.dialog->refresh();
    EXPECT_TRUE(user->isEnabled());
    // No selection rather than "Aucun", so that a lost credential does not look like a deliberate
    // choice.
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_TRUE(e.shown("domain"));

    QSignalSpy manage(e.dialog.get(), &SessionEditorDialog::manageCredentialsRequested);
    e.click("credentialManage");
    EXPECT_EQ(manage.size(), 1);
}

TEST(SessionEditorDialog, S3PresetsAndHttps)
{
    Editor e;
    Session s = newSession(SessionType::s3, QString());
    // A value no preset should touch: it must still be there after one is applied.
    s.s3.bucket = "sauvegardes";
    e.open(s, true);
    const QList<QAction*> presets = e.menuActions("s3Presets");
    ASSERT_EQ(presets.size(), 8);
    presets[1]->trigger(); // MinIO
    // A reference to the session being edited, so the checks further down read its current values
    // without asking for it again.
    const Session& edited = e.dialog->editing().session;
    EXPECT_EQ(edited.port, 9000);
    EXPECT_FALSE(edited.s3.secure);
    EXPECT_EQ(edited.s3.bucket, "sauvegardes");
    // The preset turned HTTPS off, and the warning follows that setting rather than a particular
    // port.
    EXPECT_TRUE(e.shown("httpWarning"));
    EXPECT_EQ(e.find<QLineEdit>("s3Port")->text(), "9000");
    // The preset also picks the second way of addressing the bucket.
    EXPECT_EQ(e.find<QComboBox>("addressing")->currentIndex(), 1);
    screenshot(e.dialog.get(), QStringLiteral("session-editor-s3-minio"));

    presets[0]->trigger(); // Amazon: back to 443 with HTTPS
    EXPECT_EQ(edited.port, 443);
    e.click("https");
    // Between the two usual ports, the port follows the HTTPS box: 443 becomes 80, and 443 again
    // once it is ticked.
    EXPECT_EQ(edited.port, 80);
    EXPECT_TRUE(e.shown("httpWarning"));
    e.click("https");
    EXPECT_EQ(edited.port, 443);
    EXPECT_FALSE(e.shown("httpWarning"));
    // The access key may stay empty, and the hint says what that means.
    EXPECT_EQ(e.find<QLineEdit>("accessKey")->placeholderText(), "vide = accès anonyme");
}

TEST(SessionEditorDialog, SerialDevices)
{
    Editor e;
    e.ports = {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-port0"};
    Session s = newSession(SessionType::serial, "/dev/ttyS0");
    // A speed that the list does not offer, as a session made elsewhere may have.
    s.port = 4800;
    e.open(s, true);
    EXPECT_EQ(e.find<QComboBox>("serialSpeed")->currentIndex(), -1) << "a speed outside the list";
    QList<QAction*> actions = e.menuActions("serialDetected");
    // The detected devices come in the order given, then a separator and the entry that looks
    // again.
    EXPECT_EQ(texts(actions), (QStringList{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-port0", "—", "Actualiser la liste"}));
    actions[1]->trigger();
    // Choosing a device fills both the session and the visible field.
    EXPECT_EQ(e.dialog->editing().session.host, "/dev/serial/by-id/usb-FTDI-port0");
    EXPECT_EQ(e.find<QLineEdit>("serialDevice")->text(), "/dev/serial/by-id/usb-FTDI-port0");
    EXPECT_EQ(e.dialog->editing().session.port, 4800) << "kept until a speed is picked";

    e.ports.clear();
    // The last entry is the one that looks again. The ports were emptied before it runs.
    e.menuActions("serialDetected").last()->trigger();
    // Read directly, without the signal that fills the menu on opening, so this is the menu as the
    // entry left it.
    EXPECT_EQ(texts(e.find<QToolButton>("serialDetected")->menu()->actions()),
              (QStringList{"Aucun port série détecté", "—", "Actualiser la liste"}));
}

TEST(SessionEditorDialog, SSHKeysAndAdvancedOptions)
{
    Editor e;
    e.open(newSession(SessionType::ssh), true);
    EXPECT_EQ(e.find<QCheckBox>("x11Forwarding")->text(),
              QStringLiteral("Transférer l'affichage X11 (-Y, nécessite un serveur X11)"));
    // The buttons that open a menu keep room for their arrow beside the text.
    for (const char* name : {"myKeys", "existingFolders", "serialDetected", "s3Presets"}) {
        // Some of these buttons belong to other types. They exist in an ssh session too, only
        // hidden, and can still be measured.
        auto* button = e.find<QToolButton>(name);
        // The arrow's width depends on the style, so it is asked for and not assumed. The button
        // must fit its text, the arrow and 12 more.
        const int indicator = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
        EXPECT_GE(button->sizeHint().width(), button->fontMetrics().horizontalAdvance(button->text()) + indicator + 12)
            << name;
    }
    // An empty key store: the menu says so and asks for a rescan each time it is shown.
    EXPECT_EQ(texts(e.menuActions("myKeys")), (QStringList{"Aucune clé dans ~/.ssh", "—", "Autre fichier…"}));
    e.menuActions("myKeys");
    // Two openings with an empty list gave two rescans.
    EXPECT_EQ(e.keys.refreshes, 2);

    // The second value says whether the private half is present. The second key has only its
    // public file and cannot be used to log in.
    e.keys.list = {{"/home/u/.ssh/id_ed25519", true, "ED25519"}, {"/home/u/.ssh/only.pub", false, "RSA"},
                   {"/srv/keys/deploy", true, "RSA"}};
    QList<QAction*> actions = e.menuActions("myKeys");
    // The key without its private half is left out, and the others appear by file name and kind.
    EXPECT_EQ(texts(actions), (QStringList{"id_ed25519 - ED25519", "deploy - RSA", "—", "Autre fichier…"}));
    // Still 2: once there are keys to show, opening the menu asks for no rescan.
    EXPECT_EQ(e.keys.refreshes, 2);
    actions[0]->trigger();
    // The home folder given to the dialog is /home/u, so the path is stored from ~ and stays valid
    // under another home.
    EXPECT_EQ(e.dialog->editing().session.ssh.privateKeyPath, "~/.ssh/id_ed25519");
    actions = e.menuActions("myKeys");
    actions[1]->trigger();
    // A path outside the home folder is kept whole.
    EXPECT_EQ(e.dialog->editing().session.ssh.privateKeyPath, "/srv/keys/deploy");

    EXPECT_FALSE(e.shown("advancedGroup")) << "closed at first";
    e.click("advanced");
    EXPECT_TRUE(e.shown("advancedGroup"));
    auto* keepAlive = e.find<QSpinBox>("keepAlive");
    EXPECT_EQ(e.find<QLabel>("keepAliveLabel")->text(), "Keepalive : 60 s");
    // Zero is the special value that turns it off, and the label says so in place of "0 s".
    keepAlive->setValue(0);
    EXPECT_EQ(e.find<QLabel>("keepAliveLabel")->text(), "Keepalive : désactivé");
    keepAlive->stepUp();
    // One step is 15 seconds, so the first value above off is 15.
    EXPECT_EQ(e.dialog->editing().session.ssh.keepAliveSeconds, 15);
    keepAlive->setValue(600);
    // 600 is the highest value; a step up stays there.
    keepAlive->stepUp();
    EXPECT_EQ(e.dialog->editing().session.ssh.keepAliveSeconds, 600);
    screenshot(e.dialog.get(), QStringLiteral("session-editor-ssh-advanced"));
}

TEST(SessionEditorDialog, RDPSections)
{
    Editor e;
    Session s = newSession(SessionType::rdp);
    // The option has three states: unset, true and false. False must show as an empty box, just
    // like unset.
    s.rdp.antiIdle = false;
    s.rdp.sharedFolders = {"/srv/partage"};
    e.open(s, true);
    const Session& edited = e.dialog->editing().session;
    // The shared folder and the anti-idle setting are ordinary options, so they do not open this
    // group.
    EXPECT_FALSE(e.shown("enterpriseGroup")) << "no enterprise option in use";
    EXPECT_FALSE(e.find<QCheckBox>("antiIdle")->isChecked()) << "false reads off";
    e.click("antiIdle");
    EXPECT_EQ(edited.rdp.antiIdle, std::optional<bool>(true));
    e.click("antiIdle");
    // Unticking returns to unset and not to the false the session came with. Once the box has been
    // used, an explicit false does not come back.
    EXPECT_EQ(edited.rdp.antiIdle, std::nullopt);

    // The list stays hidden while sharing is off, even though the session has a folder in it.
    EXPECT_FALSE(e.shown("sharedFolders"));
    e.click("drives");
    EXPECT_TRUE(e.shown("sharedFolders"));
    EXPECT_EQ(e.find<QLabel>("sharedFolder")->text(), "/srv/partage");
    e.click("removeSharedFolder");
    // The removal runs after the click; the rows it builds are shown on the next turn.
    QApplication::processEvents();
    // Two turns: one for the removal, one for the rows that replace the old ones. Checking earlier
    // would still see the removed folder.
    QApplication::processEvents();
    EXPECT_TRUE(edited.rdp.sharedFolders.isEmpty());
    // An empty list shows its own note in place of the rows.
    EXPECT_TRUE(e.shown("noSharedFolder"));

    e.click("enterpriseToggle");
    EXPECT_TRUE(e.shown("enterpriseGroup"));
    // Opening the group does not show everything: the mode has a meaning only with a gateway.
    EXPECT_FALSE(e.shown("gatewayMode"));
    e.type(e.find<QLineEdit>("rdGateway"), "   ");
    EXPECT_FALSE(e.shown("gatewayMode")) << "blanks are no gateway";
    e.type(e.find<QLineEdit>("rdGateway"), "rdgw.exemple.fr");
    EXPECT_TRUE(e.shown("gatewayMode"));
    EXPECT_FALSE(e.shown("gatewayUser"));
    auto* creds = e.find<QComboBox>("gatewayCredentials");
    creds->setCurrentIndex(1);
    // Sent by hand, as for any choice made in a picker from a test. The second entry asks for a
    // separate account, hence the user field.
    Q_EMIT creds->activated(1);
    EXPECT_TRUE(e.shown("gatewayUser"));
    EXPECT_FALSE(e.shown("startDirectory"));
    e.type(e.find<QLineEdit>("startProgram"), " ");
    // Unlike the gateway above, this field is not trimmed before it is tested, so a single space
    // counts as a value.
    EXPECT_TRUE(e.shown("startDirectory")) << "a program of blanks still shows the folder";
    // Scrolls the form, since the picture shows only the part in view.
    e.find<QScrollArea>("editorForm")->ensureWidgetVisible(e.find<QWidget>("startProgram"));
    screenshot(e.dialog.get(), QStringLiteral("session-editor-rdp-enterprise"));

    // The gateway typed for RDP is the jump host of the same session as ssh.
    e.type(e.find<QLineEdit>("rdpGateway"), "root@bastion:22");
    // Both fields edit one value of the session, so the text follows the change of type without
    // being copied.
    e.click("type_ssh");
    EXPECT_EQ(e.find<QLineEdit>("jumpHost")->text(), "root@bastion:22");

    // A session that uses an enterprise option opens with them shown.
    Session withGateway = newSession(SessionType::rdp);
    // One enterprise value is enough to open the group, so a setting in use is not hidden from the
    // user.
    withGateway.rdp.hyperVMachineID = "0F0E0D0C-0B0A-0908-0706-050403020100";
    e.open(withGateway, false);
    EXPECT_TRUE(e.shown("enterpriseGroup"));
}

TEST(SessionEditorDialog, StartupMacro)
{
    Editor e;
    e.open(newSession(SessionType::ssh), true);
    // Without macros, the section explains that there are none, and the delay has nothing to apply
    // to.
    EXPECT_TRUE(e.shown("noMacroNote"));
    EXPECT_FALSE(e.shown("startupDelay"));

    Macro m;
    m.name = "Mise à jour";
    e.macros.upsert(m);
    // The test does not refresh the dialog: adding the macro to the store is enough to update the
    // section.
    EXPECT_FALSE(e.shown("noMacroNote"));
    auto* picker = e.find<QComboBox>("startupMacro");
    // The entry for no macro, then the new one.
    ASSERT_EQ(picker->count(), 2);
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_EQ(e.dialog->editing().session.startupMacroID, m.id);
    EXPECT_TRUE(e.shown("startupDelay"));
    // 2 seconds is the delay of a session that has not set one.
    EXPECT_EQ(e.find<QLabel>("startupDelayLabel")->text(), "Attendre 2 s avant de la lancer");
    auto* delay = e.find<QDoubleSpinBox>("startupDelay");
    delay->setValue(0);
    // At zero the sentence changes, as there is no wait to announce.
    EXPECT_EQ(e.find<QLabel>("startupDelayLabel")->text(), "Lancer tout de suite");
    delay->stepDown();
    // Zero is the lowest value, so a step down from it changes nothing.
    EXPECT_EQ(e.dialog->editing().session.startupMacroDelay, 0);
    delay->setValue(119.5);
    delay->stepUp();
    delay->stepUp();
    // The highest value is 120: two steps up from 119.5 stop there instead of going past it.
    EXPECT_EQ(e.dialog->editing().session.startupMacroDelay, 120);
    screenshot(e.dialog.get(), QStringLiteral("session-editor-startup-macro"));

    picker->setCurrentIndex(0);
    Q_EMIT picker->activated(0);
    // Without a macro the delay is only hidden. Choosing one again finds the same wait.
    EXPECT_FALSE(e.shown("startupDelay"));
    EXPECT_EQ(e.dialog->editing().session.startupMacroDelay, 120) << "the delay stays in the session";

    // A deleted macro: no selection, the delay still shown.
    Session withGone = newSession(SessionType::ssh);
    // An id that no macro in the store has, as left behind by a deletion.
    withGone.startupMacroID = QUuid::createUuid();
    e.open(withGone, false);
    // The macro added earlier is still in the list, but it must not be chosen in place of the lost
    // one.
    EXPECT_EQ(e.find<QComboBox>("startupMacro")->currentIndex(), -1);
    EXPECT_TRUE(e.shown("startupDelay"));
}
