#include "store/stores.h"

#include <new>

#include "core/text.h"
#include "core/vocabulary.h"
#include "platform/winops.h"
#include "store/parts.h"

static_assert(sizeof(StoreParts) <= kStorePartsRoom && alignof(StoreParts) <= 16, "the stores' parts fit their room");

Stores::Stores() : parts(new (room_) StoreParts) { parts->files.stats_dir[0] = '\0'; }
Stores::~Stores() { parts->~StoreParts(); }

void open_stores(const StoreOpening& opening, Stores* out) {
    const GateSettings& settings = *opening.settings;
    StoreParts& p = *out->parts;
    p.link = opening.link;
    p.settings = &settings;
    p.files.flush = opening.flush;
    // The files as a database's fallback, whose totals --merge-local takes
    // into the table: a run counts a day only under one name of it.
    p.files.merged = settings.store == StoreKind::odbc;
    // Without a statistics folder the files can't be formed, as the store
    // or as the fallback.
    if (opening.stats_dir && opening.stats_dir[0] && join_text(p.files.stats_dir, sizeof p.files.stats_dir, {opening.stats_dir})) {
        out->local = file_store(&p.files);
        out->stats_dir = p.files.stats_dir;
    }
    out->fallback = settings.fallback;
    out->chosen = out->local;
    StoreKind kind = settings.store;
    if (opening.store_word && !store_named(opening.store_word, &kind)) kind = StoreKind::files;
    if (kind != StoreKind::odbc) return;
    p.table = OdbcStoreState::of(settings);
    out->chosen = odbc_store(&p.table);
    out->can = {true, true, true};
    out->place = settings.odbc_table;
    out->name = "odbc";
}

void close_stores(const Stores& stores) {
    if (stores.parts->table.abandoned || stores.parts->table.loaded) os_exit_now(0);
}
