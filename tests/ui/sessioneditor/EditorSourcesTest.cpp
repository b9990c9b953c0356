// The session editor over the application's credential store: the picker lists its credentials by
// label and follows additions and removals.
#include "credentials/CredentialStore.h"
#include "model/SessionStore.h"
#include "ui/sessioneditor/EditorSources.h"
#include "ui/sessioneditor/SessionEditorDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

TEST(EditorSources, CredentialPickerOverTheCredentialStore)
{
    QTemporaryDir dir;
    // The credential file sits in a temporary folder, so each run starts from an empty store.
    CredentialStore credentials(std::make_shared<MemorySecrets>(), dir.filePath("credentials.json"));
    Credential prod = Credential::make();
    prod.name = "Prod";
    prod.username = "admin";
    ASSERT_TRUE(credentials.upsert(prod, std::nullopt));
    StoredCredentials choices(credentials);
    ASSERT_EQ(choices.credentials().size(), 1);
    // The label joins the name and the user name.
    EXPECT_EQ(choices.credentials()[0].label, "Prod - admin");
    EXPECT_EQ(choices.credentials()[0].username, "admin");

    SessionStore sessions(dir.path());
    SessionEditorDialog::Services services;
    services.store = &sessions;
    services.credentials = &choices;
    // Names what the dialog has to watch. The test calls no refresh by hand, so the picker's later
    // changes come through this.
    services.refreshOn = {&credentials};
    Session s;
    s.host = "srv";
    s.credentialID = prod.id;
    SessionEditorDialog dialog(services, s, false);
    auto* picker = dialog.findChild<QComboBox*>("credential");
    auto* user = dialog.findChild<QLineEdit*>("user");
    EXPECT_EQ(picker->currentText(), "Prod - admin");
    // The credential supplies the user name, so the field is closed while one is chosen.
    EXPECT_FALSE(user->isEnabled());

    Credential other = Credential::make();
    other.name = "Autre";
    ASSERT_TRUE(credentials.upsert(other, std::nullopt));
    // Three entries: the one for no credential, then the two stored ones.
    EXPECT_EQ(picker->count(), 3) << "a credential added in the credentials window is listed";
    credentials.remove(prod.id);
    // The session pointed at the deleted credential. Falling back to entry 0 would look as if the
    // user had chosen none, so the picker shows no selection.
    EXPECT_EQ(picker->currentIndex(), -1) << "deleted: no selection";
    EXPECT_TRUE(user->isEnabled());
}
