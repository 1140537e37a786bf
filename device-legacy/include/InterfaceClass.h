// The older 13-operation device interface that libGlimora.so hands out through
// getInstance. Callers reach it through the vtable, so the slot order below is
// the contract and must not change. Texts are UTF-8 byte strings; results are
// styled JSON unless a comment says otherwise.
#pragma once

#include "interface_class.h"

// A new, independent device object at every call; the caller owns it.
extern "C" __attribute__((visibility("default"))) glimora::InterfaceClass* getInstance();
