/*
 * Gives every window of the program the same BillNotices object.
 */
#include "common/billnotices.h"

BillNotices &BillNotices::instance()
{
    // Built on the first call and kept until the program exits.
    static BillNotices notices;
    return notices;
}
