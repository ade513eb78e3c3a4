// The kernel's contract as the catalogue's stand schema gives it: look-ups
// of the columns of its tables (batch/stands_schema.inc, made by
// tools/gen_catalogue.py).
#include <cstring>
#include <string>

#include "stands_kernel.h"

namespace gcb_stands {

const SchemaColumn *schema_column(int table, const std::string &column)
{
    const SchemaColumn *best = nullptr;
    std::size_t best_fixed = 0;
    for (const SchemaColumn &c : kSchemaColumns) {
        if (c.table != table) continue;
        if (!c.per_assortment) {
            if (column == c.head) return &c;
            continue;
        }
        const std::size_t head = std::strlen(c.head), tail = std::strlen(c.tail);
        const bool fits = column.size() > head + tail && column.compare(0, head, c.head) == 0 &&
                          column.compare(column.size() - tail, tail, c.tail) == 0;
        if (fits && (best == nullptr || head + tail > best_fixed)) {
            best = &c;
            best_fixed = head + tail;
        }
    }
    return best;
}

const char *column_unit(int table, const std::string &column)
{
    const SchemaColumn *c = schema_column(table, column);
    return c != nullptr ? c->unit : "";
}

bool column_summed(int table, const std::string &column)
{
    const SchemaColumn *c = schema_column(table, column);
    return c != nullptr && c->summed;
}

}  // namespace gcb_stands
