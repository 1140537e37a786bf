// The backup run: each listed folder is mirrored into a folder of its own
// name below its target by the directory synchronisation library, in one
// count pass over all items and then one copy pass that reports progress.
#pragma once

#include <json/value.h>

#include <atomic>

#include "device/report/operation_progress.h"
#include "platform/status.h"

namespace sealcore {

class BackupRunOperation {
  public:
    // running: cleared by the service object's stop(); the item being copied
    // and every later one then end as stopped.
    explicit BackupRunOperation(const std::atomic<bool>& running) : running_(running) {}

    // list: the BackupRunList, an array; each item gets its own "status" (and
    // an item that ran has its "source", "target" and "ID" written back). An
    // item whose copy passed over files (names the target cannot hold, files
    // that cannot be read, special files, files too large for the target or
    // refused by it, links in the target) gets 200139, the first 100 of them
    // in "failed" ({"path", "reason"}) and their number in "failedCount"; a
    // copy that the target ended (full, read-only, gone) names the file it
    // ended at last in "failed", with why ("the drive is full..."). The item folder
    // is made and opened in the target folder without following a link (a
    // link there fails the item, named in "failed"); the target is where the
    // caller holds it open ("targetOpened", as "sourceOpened"), and an item
    // whose target path names another folder (or a link, or a file) when its
    // copy begins gets 200138.
    // Progress: files in all, files done, seconds left, the item's "ID"; the
    // files in all grow where a copy pass finds more than its count did.
    // A run that could not go on (the system refused memory or a folder
    // query threw) fails (EIO) with why; the list keeps the outcomes reached.
    platform::Status Run(Json::Value& list, const OperationProgress& progress) const;

    // The answer of a run refused before it began: every item that carries
    // both folders gets code as its "status", nothing else of it changes, and
    // the caller's opened folders leave the list as a run's answer has them.
    static void Refuse(Json::Value& list, int code);

  private:
    void RunItems(Json::Value& list, const OperationProgress& progress) const;

    const std::atomic<bool>& running_;
};

}  // namespace sealcore
