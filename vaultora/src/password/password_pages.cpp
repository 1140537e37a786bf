/*
 * Builds the password pages behind the factory functions and moves a finished set or change on to
 * its result page. ShowResultAbove swaps the finished page for a hidden retry page and puts a
 * result page on top. ShowResultNext leaves the page in place and shows the result after it. Both
 * raise an alert only when the texts carry a notice.
 */
#include "password/password_pages.h"

#include "password/login_view.h"
#include "password/passwd_clear_view.h"
#include "password/passwd_init_view.h"
#include "password/passwd_reset_view.h"
#include "password/result_view.h"

namespace vaultora {
SceneView* NewLoginView(std::shared_ptr<ItemData> record, const ToolServices& services,
                        sealcore::RefusalCount refusedBefore) {
    return new LoginView(std::move(record), services, std::move(refusedBefore));
}

SceneView* NewPasswdInitView(std::shared_ptr<ItemData> record, const ToolServices& services) {
    return new PasswdInitView(std::move(record), services);
}

SceneView* NewPasswdResetView(std::shared_ptr<ItemData> record, const ToolServices& services) {
    return new PasswdResetView(std::move(record), services);
}

SceneView* NewPasswdClearView(std::shared_ptr<ItemData> record, const ToolServices& services) {
    return new PasswdClearView(std::move(record), services);
}

namespace {

const char kUnconfirmedTitle[] = "STRID_UNSURE";

}  // namespace

void ShowResultAbove(SceneView* page, std::shared_ptr<ItemData> record,
                     const ToolServices& services, const ResultTexts& texts) {
    ui::Box* stack = page->GetParentBox();
    // Without a parent box nothing happens: no retry page and no result page.
    if (!stack) return;
    auto* retry = new PasswdResetRetry(std::move(record), services, texts);
    // The page is destroyed once the event being handled is over.
    stack->Remove(page);
    // Added after the page is removed, so the retry page takes the finished page's place in the
    // stack.
    stack->Add(retry);
    // The retry page stays hidden beneath the result page until Back reaches it.
    retry->SetVisible(false);
    auto* result = new ResultView("form/pwd_init_result.xml", texts);
    stack->Add(result);
    // ResetView starts step 1 and its animation.
    result->ResetView();
    if (!texts.notice.isEmpty()) result->ShowAlertById(kUnconfirmedTitle, texts.notice);
}

void ShowResultNext(SceneView* page, const QString& form, const ResultTexts& texts) {
    auto* result = new ResultView(form, texts);
    page->ShowNext(result);
    if (!texts.notice.isEmpty()) result->ShowAlertById(kUnconfirmedTitle, texts.notice);
}

}  // namespace vaultora
