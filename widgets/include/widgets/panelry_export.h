// What the widget library exports.
#pragma once

#include <QtGlobal>

#if defined(PANELRY_LIBRARY)
#define PANELRY_EXPORT Q_DECL_EXPORT
#else
#define PANELRY_EXPORT Q_DECL_IMPORT
#endif
