// The kit's process-wide state: skin, fonts, colours, classes, texts, windows.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "uikit/resources.h"
#include "uikit/string_table.h"

namespace ui {

class Control;
class Window;

// Makes a control for an XML tag the kit does not know; nullptr for none.
using CreateControlCallback = std::function<Control*(const QString& tag)>;

class GlobalManager {
  public:
    static GlobalManager& Instance();

    // Starts the kit on a skin archive: resourceRoot "resources/", theme
    // "themes/default", language "lang/en_US" (backslashes allowed). Reads the
    // theme's global.xml (fonts, colours, classes) and the language folder's
    // "gdstrings.ini". False when global.xml cannot be read.
    bool Startup(std::shared_ptr<ResourceStore> store, const QString& resourceRoot,
                 const QString& themeFolder, const QString& languageFolder,
                 CreateControlCallback factory);
    void Shutdown();

    std::shared_ptr<ResourceStore> Store() const { return store_; }
    QString ResourceRoot() const { return resourceRoot_; }
    QString ThemePath() const { return themePath_; }        // "resources/themes/default"
    QString LanguagePath() const { return languagePath_; }  // "resources/lang/en_US"

    // Reads a file of the skin ("resources/lang/en_US/eula.pdf"); nullopt when missing.
    std::optional<QByteArray> ReadResource(const QString& path) const;
    // A skin picture, decoded once and kept; a null pixmap when missing.
    QPixmap LoadPixmap(const QString& fullPath);
    // A skin picture for as long as someone holds it: decoded when the first
    // holder asks, freed when the last one lets go (unless LoadPixmap keeps
    // it). Never null; a null pixmap when missing.
    std::shared_ptr<const QPixmap> HoldPixmap(const QString& fullPath);

    // Points the text table at another language folder (a full path under the
    // resource root). When the folder differs, its table is read and every
    // window shows texts given by text id in the new language. Returns
    // whether the folder gave any text.
    bool ReloadLanguage(const QString& languagePath);
    // The language's text of id; the id itself when the table has none.
    QString GetText(const QString& id) const;
    bool HasTexts() const { return !strings_.IsEmpty(); }

    QFont GetFont(const QString& id) const;  // the default font for an unknown id
    // A colour by its global.xml name, or a literal "#AARRGGBB" / "#RRGGBB".
    QColor GetColor(const QString& nameOrValue) const;
    QString GetClassAttributes(const QString& name) const;

    Control* CreateCustomControl(const QString& tag) const;

    // Makes every animation (fades, players, picture plays) jump to its end.
    // For tests.
    void SetAnimationsInstant(bool instant) { instant_ = instant; }
    bool AnimationsInstant() const { return instant_; }

    void AddWindow(Window* window);
    void RemoveWindow(Window* window);
    const std::vector<Window*>& Windows() const { return windows_; }

  private:
    GlobalManager() = default;
    bool LoadGlobalXml(const QByteArray& xml);
    bool LoadStrings(const QString& languagePath);

    std::shared_ptr<ResourceStore> store_;
    QString resourceRoot_;
    QString themePath_;
    QString languagePath_;
    CreateControlCallback factory_;
    StringTable strings_;
    QHash<QString, QFont> fonts_;
    QFont defaultFont_;
    QHash<QString, QColor> colors_;
    QHash<QString, QString> classes_;
    QHash<QString, std::shared_ptr<const QPixmap>> pixmaps_;  // kept
    QHash<QString, std::weak_ptr<const QPixmap>> held_;
    std::vector<Window*> windows_;
    bool instant_ = false;
};

// Joins resource paths the way the skin writes them: backslashes become
// slashes and "." / ".." parts are resolved.
QString JoinResourcePath(const QString& base, const QString& relative);

}  // namespace ui
