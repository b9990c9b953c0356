#pragma once
// A named login (user name, optional Windows domain, notes) that sessions refer to by id. Its
// password lives in the secret vault under the id's upper-case text, never in credentials.json.

#include <QString>
#include <QUuid>
#include <nlohmann/json_fwd.hpp>

namespace kol {

struct Credential {
    QUuid id;
    QString name;
    QString username;
    QString domain;
    QString notes;

    bool operator==(const Credential&) const = default;

    // A fresh credential with a random id and every text empty.
    static Credential make();

    // "name - username"; either alone when the other is empty.
    QString label() const;
    // The vault account of the password: the id's upper-case text.
    QString account() const;

    // Every member is optional on reading; a member of the wrong type throws DecodeError.
    // `idGenerated` (when given) tells whether the id was missing and made up.
    static Credential fromJson(const nlohmann::json& value, bool* idGenerated = nullptr);
    nlohmann::json toJson() const;
};

} // namespace kol
