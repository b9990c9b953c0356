#include "platform/LoadedLibrary.h"

#include <dlfcn.h>

namespace kol {

LoadedLibrary::LoadedLibrary(const char* name)
{
    // Never closed: the functions looked up stay in use until the process ends.
    handle_ = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        error_ = QString::fromLocal8Bit(::dlerror());
}

void* LoadedLibrary::address(const char* symbol)
{
    if (!handle_)
        return nullptr;
    void* found = ::dlsym(handle_, symbol);
    if (!found && missing_.isEmpty())
        missing_ = QString::fromLatin1(symbol);
    return found;
}

QString LoadedLibrary::failure() const
{
    if (!handle_)
        return error_;
    if (!missing_.isEmpty())
        return QStringLiteral("%1 manque").arg(missing_);
    return {};
}

} // namespace kol
