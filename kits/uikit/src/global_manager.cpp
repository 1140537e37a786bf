/*
 * Holds the process-wide UI resources: the resource store, theme and language paths, the string
 * table, fonts, colours, class attribute strings, a pixmap cache and the list of open windows.
 * Startup clears the previous state, sets the paths, loads the strings and then reads global.xml
 * from the theme folder to fill fonts, colours and classes. Its result is false when global.xml is
 * missing or malformed. Pixmaps are cached per full path, and a weak table lets equal paths share
 * one loaded image. ReloadLanguage reloads the strings and refreshes every Label in the registered
 * windows.
 */
#include "uikit/global_manager.h"

#include <QDir>
#include <QFontDatabase>
#include <QXmlStreamReader>

#include "uikit/label.h"
#include "uikit/window.h"

namespace ui {

// Normalises a path inside the store. Backslashes become slashes, "." and ".." are resolved, and
// leading slashes are stripped. For example, base "themes\dark" with "../img/a.png" joins to
// "themes/dark/../img/a.png" and cleans to "themes/img/a.png". An empty base cleans just the
// relative part.
QString JoinResourcePath(const QString& base, const QString& relative) {
    QString rel = QString(relative).replace('\\', '/');
    QString joined = base.isEmpty() ? rel : QString(base).replace('\\', '/') + "/" + rel;
    QString clean = QDir::cleanPath(joined);
    while (clean.startsWith('/')) clean.remove(0, 1);
    return clean;
}

GlobalManager& GlobalManager::Instance() {
    static GlobalManager instance;
    return instance;
}

bool GlobalManager::Startup(std::shared_ptr<ResourceStore> store, const QString& resourceRoot,
                            const QString& themeFolder, const QString& languageFolder,
                            CreateControlCallback factory) {
    // Clearing first keeps a second Startup from mixing old fonts, colours or cached pixmaps with
    // the new theme.
    Shutdown();
    store_ = std::move(store);
    factory_ = std::move(factory);
    resourceRoot_ = JoinResourcePath(QString(), resourceRoot);
    themePath_ = JoinResourcePath(resourceRoot_, themeFolder);
    LoadStrings(JoinResourcePath(resourceRoot_, languageFolder));
    auto global = ReadResource(themePath_ + "/global.xml");
    return global && LoadGlobalXml(*global);
}

void GlobalManager::Shutdown() {
    store_.reset();
    factory_ = nullptr;
    strings_.Clear();
    fonts_.clear();
    colors_.clear();
    classes_.clear();
    pixmaps_.clear();
    held_.clear();
    defaultFont_ = QFont();
    languagePath_.clear();
    themePath_.clear();
}

std::optional<QByteArray> GlobalManager::ReadResource(const QString& path) const {
    if (!store_) return std::nullopt;
    return store_->Read(path);
}

QPixmap GlobalManager::LoadPixmap(const QString& fullPath) {
    auto it = pixmaps_.constFind(fullPath);
    if (it != pixmaps_.constEnd()) return **it;
    std::shared_ptr<const QPixmap> pixmap = HoldPixmap(fullPath);
    pixmaps_.insert(fullPath, pixmap);  // a miss is remembered too
    return *pixmap;
}

// The weak table is checked first, so a pixmap still held elsewhere is shared rather than read
// again. A failed read still yields a null pixmap, and that is stored too.
std::shared_ptr<const QPixmap> GlobalManager::HoldPixmap(const QString& fullPath) {
    if (auto held = held_.value(fullPath).lock()) return held;
    auto pixmap = std::make_shared<QPixmap>();
    if (auto bytes = ReadResource(fullPath)) pixmap->loadFromData(*bytes);
    held_.insert(fullPath, pixmap);
    return pixmap;
}

bool GlobalManager::LoadStrings(const QString& languagePath) {
    languagePath_ = languagePath;
    strings_.Clear();
    if (auto table = ReadResource(languagePath + "/gdstrings.ini")) strings_.Load(*table);
    return !strings_.IsEmpty();
}

bool GlobalManager::ReloadLanguage(const QString& languagePath) {
    QString path = JoinResourcePath(QString(), languagePath);
    // A path that normalises to the current one reloads nothing and only reports whether strings
    // are loaded.
    if (path == languagePath_) return !strings_.IsEmpty();
    bool loaded = LoadStrings(path);
    for (Window* w : windows_) {
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (auto* label = dynamic_cast<Label*>(child)) label->RefreshText();
        }
        w->update();
    }
    return loaded;
}

QString GlobalManager::GetText(const QString& id) const {
    // A missing id comes back unchanged, so untranslated text shows its id.
    return strings_.Contains(id) ? strings_.Get(id) : id;
}

QFont GlobalManager::GetFont(const QString& id) const {
    // An id not in the table, including an empty one, gives the font marked default in global.xml,
    // or a plain QFont before one is loaded.
    return fonts_.value(id, defaultFont_);
}

QColor GlobalManager::GetColor(const QString& nameOrValue) const {
    auto it = colors_.constFind(nameOrValue);
    if (it != colors_.constEnd()) return *it;
    return QColor(nameOrValue);  // "#AARRGGBB" or "#RRGGBB"; invalid otherwise
}

QString GlobalManager::GetClassAttributes(const QString& name) const {
    return classes_.value(name);
}

Control* GlobalManager::CreateCustomControl(const QString& tag) const {
    return factory_ ? factory_(tag) : nullptr;
}

void GlobalManager::AddWindow(Window* window) {
    windows_.push_back(window);
}

void GlobalManager::RemoveWindow(Window* window) {
    // Erase-remove drops every entry equal to window, duplicates included.
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

bool GlobalManager::LoadGlobalXml(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) continue;
        QString tag = reader.name().toString();
        QXmlStreamAttributes a = reader.attributes();
        if (tag == "FontResource") {
            // Fonts name their family themselves; Font entries refer to it.
            if (auto bytes =
                    ReadResource(JoinResourcePath(themePath_, a.value("file").toString()))) {
                QFontDatabase::addApplicationFontFromData(*bytes);
            }
        } else if (tag == "Font") {
            QFont font(a.value("name").toString());
            // A missing, zero or negative size falls back to 14 pixels.
            font.setPixelSize(a.value("size").toInt() > 0 ? a.value("size").toInt() : 14);
            font.setBold(a.value("bold") == QLatin1String("true"));
            font.setUnderline(a.value("underline") == QLatin1String("true"));
            font.setStyleStrategy(QFont::PreferAntialias);
            fonts_.insert(a.value("id").toString(), font);
            // When several fonts are marked default, the last one read wins.
            if (a.value("default") == QLatin1String("true")) defaultFont_ = font;
        } else if (tag == "TextColor") {
            colors_.insert(a.value("name").toString(), QColor(a.value("value").toString()));
        } else if (tag == "Class") {
            classes_.insert(a.value("name").toString(), a.value("value").toString());
        }
    }
    // Unknown tags are skipped. Only a parse error gives false, and entries read before the error
    // stay applied.
    return !reader.hasError();
}

}  // namespace ui
