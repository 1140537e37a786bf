// Asking a plugin through its interface as the router does: the code starts
// at 0 and the message empty at every query.
#pragma once

#include <string>

#include "diskleaf/interface_plugin.h"

namespace plugintest {

class PluginCalls {
  protected:
    std::string query(const QString& name, const QList<QVariant>& params = {}) {
        code = 0;
        message.clear();
        return target->queryCommand(name, params, code, message);
    }
    int command(const QString& name, const QList<QVariant>& params = {}) {
        return target->processCommand(name, params);
    }

    InterfacePlugin* target = nullptr;
    int code = 0;
    std::string message;
};

}  // namespace plugintest
