// Each store's own state behind the opener (stores.h), for its parts alone.
#pragma once

#include "store/files/files_store.h"
#include "store/odbc/odbc_store.h"

struct StoreParts {
    FileStoreState files;   // its folder's path is written by the opener, never read before
    OdbcStoreState table{};
    StoreLink* link = nullptr;
    const GateSettings* settings = nullptr;
};
