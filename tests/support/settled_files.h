#pragma once

#include "digest_cache.h"

// While it lives, a file a test has just written counts as settled: its identity vouches for
// its contents at once, as it does for a picture written more than two seconds ago.
class FreshFilesSettled {
  public:
    FreshFilesSettled() : FBefore(TFileIdentity::SettleNs.exchange(0)) {}
    ~FreshFilesSettled() { TFileIdentity::SettleNs = FBefore; }
    FreshFilesSettled(const FreshFilesSettled&) = delete;
    FreshFilesSettled& operator=(const FreshFilesSettled&) = delete;

  private:
    std::int64_t FBefore;
};
