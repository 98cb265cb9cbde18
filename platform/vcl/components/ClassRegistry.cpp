/*
 * Keeps a process-wide table from class names to factory functions; registering a name again
 * replaces its earlier factory.
 */
#include "platform/vcl/components/ClassRegistry.h"

#include <map>
#include <string>

namespace {

std::map<std::string, TComponentFactory, std::less<>>& classes()
{
    // Built on first use, so registrations run during static initialisation find it ready.
    static std::map<std::string, TComponentFactory, std::less<>> registered;
    return registered;
}

} // namespace

void RegisterClass(std::string_view className, TComponentFactory factory)
{
    classes()[std::string(className)] = factory;
}

TComponentFactory FindClass(std::string_view className)
{
    auto it = classes().find(className);
    return it == classes().end() ? nullptr : it->second;
}
