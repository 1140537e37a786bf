// What the views share of the browser context.
#pragma once

#include "browserview/qcef_context.h"
#include "local_cookies.h"
#include "local_folders.h"

class QWebEngineProfile;

struct QCefContext::Impl {
    QCefConfig config;
    browserview::LocalFolders folders;
    browserview::LocalCookies cookies;     // of the pages under the virtual hosts
    QWebEngineProfile* profile = nullptr;  // a Qt child of the context
};
