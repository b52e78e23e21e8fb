#pragma once
#include "bills/billframe.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// A bill window described as data. BillWindow builds any of the seven from
// its description (billwindowdescriptions.cpp); a new kind of bill window is a new
// description there and, if it needs a behaviour none has yet, a new field
// here that the builder reads.
//
// The edit panel, top to bottom: the forms, then the item box or the lines
// box, which take the height left. A form is a group box on a grid of
// label/editor pairs, three pairs a row: an editor sits at (row, col), col
// 0..2, and spans `span` pairs; a memo is a framed box across the form on a
// row of its own, its label the frame's title. Editors are made, and so
// come in the tab order, in the order they are listed.

// A column of a list.
struct BillColumn {
    QString field;
    QString title;
    int width = 0; // 0: the view's own
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    bool fitsText = false; // widened to its longest text as the rows come in
};

// A labelled editor of a form.
struct BillEditor {
    enum Kind {
        Line,
        Date,
        Combo,      // free text with a list of names (see BillChoices)
        Memo,       // the framed box across the form
        Categories, // the category tree of the register, by AssetType.Id
    };
    enum Access {
        Editable, // enabled while the current bill is editable
        ReadOnly, // always disabled: shows a field of the bill or its item
        WithLine, // enabled while the bill is editable and has a current line
    };
    Kind kind = Line;
    QString field;
    QString label;
    int row = 0, col = 0, span = 1;
    Access access = Editable;
    QString objectName;

    BillEditor readOnly() const { return with(ReadOnly); }
    BillEditor withLine() const { return with(WithLine); }
    BillEditor named(const QString &name) const
    {
        BillEditor e = *this;
        e.objectName = name;
        return e;
    }

private:
    BillEditor with(Access a) const
    {
        BillEditor e = *this;
        e.access = a;
        return e;
    }
};

// A group box of editors.
struct BillForm {
    QString title;
    std::vector<BillEditor> editors;
    int stretch = 0; // its share of the panel's height
};

// Combos offering the names one statement reads, filled when the window is
// first shown. The combos are named by their fields.
struct BillChoices {
    QStringList fields;
    QString sql;
};

// A value Append puts into a new bill (after Code and State).
struct BillAppendValue {
    enum Source {
        Maker,         // the login's name
        Today,         // the start of the frame's today
        NewTransferId, // a bill Id chosen now, so lines can name the bill before it is saved
    };
    QString field;
    Source source;
};

// How the bill names its item.
struct BillItem {
    enum Box {
        NoBox,   // none (the acquisition, whose item is made by its tally; the transfer, whose lines name items)
        Shown,   // "物品信息" shows the item's fields
        Chosen,  // the same, with "..." beside the code and the scan field above: the item is chosen here
    };
    // The item's code, name, model, manufacturer and configuration, as this
    // window's list (or lines) names them.
    QStringList fields;
    // Looked up by AssetId among the items the listed bills (or their lines)
    // name; otherwise the list statement joins them in.
    bool lookedUp = false;
    Box box = NoBox;
};

// The lines of a bill of several items (the transfer): the box under the
// bill's form with the scan field, the add and remove buttons, and two tabs,
// the lines' list and the current line's editors.
struct BillLines {
    QString table;   // the lines' table, written with the bills
    QString billKey; // the line's field naming its bill's Id
    QString title;   // the box's caption
    QString addTip, addName, removeTip, removeName; // the two buttons
    QString gridName;
    std::vector<BillColumn> columns;
    QString listTab;
    QString detailTab;
    BillForm detail; // untitled; its editors show fields of the current line
    // Fields a new line, picked or scanned, takes from its item as the
    // register holds it then (the item's columns of the same names): the
    // clerk changes only what moves, and the tally writes what the line shows.
    QStringList fromItem;
};

struct BillWindowDescription {
    BillFrameSetup frame;
    std::vector<BillColumn> columns;
    std::vector<BillForm> forms;
    BillItem item;
    std::optional<BillLines> lines;
    std::vector<BillChoices> choices;
    std::vector<BillAppendValue> append;
    QString templateName; // the print-out; empty: the window does not print
};

// The description of one kind of bill window.
BillWindowDescription billWindowDescription(BillKind kind);

// The print-outs' template names.
namespace BillTemplates {
inline const char *const Acquisition = "物品验收单";
inline const char *const Transfer = "物品调拨单";
inline const char *const WriteOff = "物品销账单";
inline const char *const Loan = "物品借出单";
inline const char *const Repair = "物品维修单";
} // namespace BillTemplates
