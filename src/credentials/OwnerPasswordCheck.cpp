#include "credentials/OwnerPasswordCheck.h"

#include "platform/LoadedLibrary.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>
#include <vector>

namespace kol {

namespace {

// The conversation gives the typed password to every question asked with echo off, and nothing
// to a question with echo on (no user name is ever typed here: it is fixed).
struct Conversation {
    const std::string* password;
    bool askedVisible = false;
};

int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data)
{
    auto* conversation = static_cast<Conversation*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: {
            const std::string& p = *conversation->password;
            char* copy = static_cast<char*>(std::malloc(p.size() + 1));
            if (!copy) {
                for (int k = 0; k < i; ++k) {
                    if (replies[k].resp) {
                        wipeBytes(replies[k].resp, std::strlen(replies[k].resp));
                        std::free(replies[k].resp);
                    }
                }
                std::free(replies);
                return PAM_BUF_ERR;
            }
            std::memcpy(copy, p.data(), p.size());
            copy[p.size()] = '\0';
            replies[i].resp = copy; // PAM wipes and frees it
            break;
        }
        case PAM_PROMPT_ECHO_ON:
            conversation->askedVisible = true;
            break;
        default: // information and error texts: nothing to answer
            break;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

#define KOL_PAM_FUNCTIONS(X) X(pam_start) X(pam_start_confdir) X(pam_authenticate) X(pam_acct_mgmt) X(pam_end)

struct PamFunctions {
    KOL_PAM_FUNCTIONS(KOL_LIBRARY_SLOT)
};

// PAM is opened at the first check (LoadedLibrary.h), not with the program; without it no password
// can be checked.
const PamFunctions* pamLibrary()
{
    return openOnce<PamFunctions>("libpam.so.0", [](LoadedLibrary& library, PamFunctions& table) {
        KOL_PAM_FUNCTIONS(KOL_LIBRARY_FIND)
    });
}

} // namespace

PamPasswordCheck::PamPasswordCheck(QString service, QString user, QString configDir)
    : service_(std::move(service)), user_(user.isEmpty() ? sessionUserName() : std::move(user)),
      configDir_(std::move(configDir))
{
}

QString PamPasswordCheck::sessionUserName()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

OwnerPasswordCheck::Result PamPasswordCheck::check(const SecretText& password)
{
    const PamFunctions* pam = pamLibrary();
    if (user_.isEmpty() || !pam)
        return Result::unavailable;
    if (password.isEmpty())
        return Result::refused;
    Conversation conversation{&password.utf8()};
    const struct pam_conv conv = {converse, &conversation};
    pam_handle_t* handle = nullptr;
    const QByteArray service = service_.toLocal8Bit();
    const QByteArray user = user_.toLocal8Bit();
    const QByteArray folder = QFile::encodeName(configDir_);
    const int started = configDir_.isEmpty()
        ? pam->pam_start(service.constData(), user.constData(), &conv, &handle)
        : pam->pam_start_confdir(service.constData(), user.constData(), &conv, folder.constData(), &handle);
    if (started != PAM_SUCCESS)
        return Result::unavailable;

    int status = pam->pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam->pam_acct_mgmt(handle, PAM_SILENT);
    pam->pam_end(handle, status);

    switch (status) {
    case PAM_SUCCESS:
        // A module that asked for something visible (a user name) was not answered: not proven.
        return conversation.askedVisible ? Result::refused : Result::accepted;
    case PAM_AUTH_ERR:
    case PAM_PERM_DENIED:
    case PAM_MAXTRIES:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
        return Result::refused;
    default:
        // No module, no password database, an unknown user, an error of the system: the password
        // could not be checked, which must never count as a yes.
        return Result::unavailable;
    }
}

} // namespace kol
