#pragma once
// The FTP and FTPS client: the login it is given and the refusal text it raises.

#include "platform/SecretText.h"

#include <QCoreApplication>
#include <QString>

namespace kol {

class FTPClient {
public:
    struct Login {
        QString host;
        int port = 21;
        QString username;
        SecretText password;
        bool secure = false; // FTPS
    };

    // The message of the status error raised when the server refuses the login.
    static QString loginRefused()
    {
        static const QString text = QCoreApplication::translate("FTPClient", "identifiants refusés par le serveur");
        return text;
    }
};

} // namespace kol
