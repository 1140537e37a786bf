// The router's own commands: version, language, licence flag and the two
// pickers (the update checks have a file of their own).
#include <QThread>
#include <QtDebug>
#include <climits>
#include <optional>

#include "basalt/hesk_system.h"
#include "base/router_codes.h"
#include "base/router_json.h"
#include "diskleaf/interface_plugin.h"
#include "diskleaf/request_params.h"
#include "dispatch/router_private.h"
#include "hubwell/api_router.h"
#include "hubwell/translator.h"
#include "local/licence_flag.h"
#include "utility/folder_check.h"
#include "utility/text.h"

// The plugin's getVersion query runs for its result code only: its answer is dropped and its
// message overwritten. The version sent is always the fixed text V2.0, so a failing plugin code
// still comes back beside that version and a success message.
int ApiRouter::getVersion(QString, QVariantList arguments, Json::Value& datas,
                          std::string& message) {
    InterfacePlugin* diskleaf = plugin();
    if (!diskleaf) return routercode::kPluginUnavailable;
    int code = 0;
    diskleaf->queryCommand("getVersion", arguments, code, message);
    datas["version"] = utility::formatString("V%s.%s", "2", "0");
    message = "Query Version Success";
    return code;
}

namespace {

// Pickers are windows: they run on the GUI thread, whichever thread asks.
QString onGuiThread(const QObject* router, GuiTasks& tasks, const std::function<QString()>& work) {
    // The router's own thread runs the picker directly; any other thread hands it to the GUI task
    // queue and waits. A task that yields no value counts as an empty text, which callers read as
    // cancelled.
    if (QThread::currentThread() == router->thread()) return work();
    return tasks.run(work).value_or(QString());
}

}  // namespace

int ApiRouter::getFilePath(QString, QVariantList, Json::Value& datas, std::string& message) {
    const QString path =
        onGuiThread(this, *d_->guiTasks, [this] { return d_->services.chooseFile(); });
    if (!path.isEmpty()) {
        qInfo() << "You select files path: " << path;
    } else {
        qCritical() << "You didn't select any files.";
    }
    // A cancelled picker still succeeds, with an empty filePath.
    datas["filePath"] = path.toStdString();
    message = "Get File Path Success";
    return 0;
}

QString ApiRouter::openFolderSelect(const QString& startFolder) {
    return onGuiThread(this, *d_->guiTasks, [this, startFolder] {
        return d_->services.chooseFolder(d_->owner, startFolder);
    });
}

int ApiRouter::getFolderPath(QString, QVariantList arguments, Json::Value& datas,
                             std::string& message) {
    InterfacePlugin* diskleaf = plugin();
    if (!diskleaf) return routercode::kPluginUnavailable;
    int code = 0;
    std::string pluginMessage;
    // The plugin's code from this query becomes the reply's ErrorCode unless the folder check
    // refuses the choice; its message is not passed on.
    const std::string defaultRoot =
        diskleaf->queryCommand("getDefaultPath", arguments, code, pluginMessage);

    int mode = 0;
    QString startFolder;
    if (!arguments.isEmpty()) {
        // A mode the page cannot have meant checks nothing where it should check.
        const std::optional<int> given = requestparams::intParam(arguments[0], 0, 2);
        // A mode such as 3, or a text, answers 300107 with an empty path before any picker opens.
        if (!given) {
            datas["ErrorCode"] = routercode::kParam1Type;
            datas["folderPath"] = "";
            message.clear();
            return routercode::kParam1Type;
        }
        mode = *given;
        qInfo() << "getFolderPath Check Path Flag :" << mode;
    }
    // A start folder of another type is ignored, and the picker gets an empty start folder.
    if (arguments.size() > 1 && arguments[1].type() == QVariant::String) {
        startFolder = arguments[1].toString();
        qInfo() << "getFolderPath Default Path :" << arguments[1];
    }
    const std::vector<std::string> letters = getCurrentLogicDiskList();
    std::string chosen = openFolderSelect(startFolder).toStdString();

    // Without a choice, or without the plugin's default root, nothing is checked and the chosen
    // folder goes back as picked.
    if (!chosen.empty() && !defaultRoot.empty()) {
        // Compared as the file system has them: links followed.
        using foldercheck::resolved;
        foldercheck::Facts facts;
        facts.driveRoot = resolved(defaultRoot);
        for (const std::string& letter : letters) facts.driveVolumes.push_back(resolved(letter));
        // Only mode 2 collects the system's mount points.
        if (mode == 2) facts.mountPoints = d_->services.mountPoints();
        qInfo() << "Select Path : " << QString::fromStdString(chosen)
                << " Zuzu Path: " << QString::fromStdString(defaultRoot);
        const foldercheck::Verdict verdict = foldercheck::check(mode, resolved(chosen), facts);
        if (mode == 1) {
            std::string tried;
            // Roots are joined each with a trailing comma, so D: and E: log as "D:,E:,".
            for (const std::string& root : verdict.tried) tried += root + ",";
            qInfo() << "Search List Logic Path:" << QString::fromStdString(tried);
        }
        // A refusal clears the path and replaces the plugin's code, so the page gets an empty
        // folderPath with the refusal code.
        if (verdict.refusal) {
            chosen.clear();
            code = *verdict.refusal;
        }
    }
    datas["ErrorCode"] = code;
    datas["folderPath"] = chosen;
    message.clear();
    return code;
}

std::vector<std::string> ApiRouter::getCurrentLogicDiskList() {
    const int target = getCurrentTargetId();
    Json::Value drives;
    std::string message;
    // The command's own result code is not checked: a reply that is no array gives an empty list.
    processCommand("getCacheDiskInfo", {}, drives, message);
    std::vector<std::string> letters;
    if (!drives.isArray()) return letters;
    for (const Json::Value& drive : drives) {
        // Only volumes of the current target drive count; an entry without a numeric
        // PhysicalNumber reads as -1 and matches only when the target id is -1 too.
        if (routerjson::intMember(drive, "PhysicalNumber", -1) != target) continue;
        const Json::Value& volumes = drive["data"];
        if (!volumes.isArray()) continue;
        for (const Json::Value& volume : volumes) {
            const std::string letter = routerjson::textMember(volume, "letter", "");
            if (!letter.empty()) letters.push_back(letter);
        }
    }
    return letters;
}

int ApiRouter::getLanguageList(QString, QVariantList, Json::Value& datas, std::string& message) {
    datas["currentId"] = Misc::Translator::instance().language();
    Json::Value& list = datas["data"];
    // Setting an empty array first makes data [] rather than null when no language is listed;
    // entries follow ascending id.
    list = Json::Value(Json::arrayValue);
    const QMap<int, QString> languages = Misc::Translator::languageList();
    for (auto it = languages.cbegin(); it != languages.cend(); ++it) {
        Json::Value entry;
        entry["id"] = it.key();
        entry["name"] = it.value().toStdString();
        list.append(entry);
    }
    message = "Query Language Success";
    return 0;
}

int ApiRouter::setLanguageId(QString, QVariantList arguments, Json::Value&, std::string& message) {
    // No argument, or one that is no number, gives an id that no language has.
    const int id =
        arguments.isEmpty() ? 0 : requestparams::intParam(arguments[0], 0, INT_MAX).value_or(0);
    // A negative number fails intParam and becomes 0, so it answers 300109 unless 0 itself is a
    // listed language.
    if (!Misc::Translator::hasLanguage(id)) {
        message = "Language ID Is Valid";
        return routercode::kLanguageId;
    }
    // The live translation changes first, then the id is stored in the option set and saved.
    Misc::Translator::instance().setLanguage(id);
    CHeskOption* option = CHeskSystem::getHeskInstance()->getOption();
    option->Setlanguage(id);
    option->Save();
    message = "Change Language ID Success:" + std::to_string(id);
    return 0;
}

int ApiRouter::getLicenseAgree(QString, QVariantList, Json::Value& datas, std::string& message) {
    datas["argeeLicense"] = licenceflag::read(d_->services.tempFolder);
    message = "getLicenseAgree Success";
    return 0;
}

int ApiRouter::setLicenseAgree(QString, QVariantList arguments, Json::Value& datas,
                               std::string& message) {
    // A flag is a boolean, or 0 or 1 as a number; a flag that could not be
    // stored is no success either.
    std::optional<int> flag;
    if (!arguments.isEmpty()) {
        flag = arguments[0].userType() == QMetaType::Bool
                   ? std::optional<int>(arguments[0].toBool() ? 1 : 0)
                   : requestparams::intParam(arguments[0], 0, 1);
    }
    // A missing flag, a value such as 2 or a failed write all give ErrorCode 1, yet the command
    // returns 0 with the success message, so the page must read ErrorCode.
    const bool stored = flag && licenceflag::write(d_->services.tempFolder, *flag);
    datas["ErrorCode"] = stored ? 0 : 1;
    message = "setLicenseAgree Success";
    return 0;
}
