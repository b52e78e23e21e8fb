#pragma once
#include <QtGlobal>
#include <cstddef>

class ColumnStore;

// Stable sorts of row numbers by the cells of one column, for lists of a
// million rows: each row gets a 64-bit number that orders like its cell
// (a number's value; a text's rank among the column's few distinct texts,
// or, where most texts differ, the eight bytes after the part they all
// share), and the numbers are sorted by their digits, a pass per 16 bits
// in which they differ. Only rows whose numbers are equal and whose texts
// go on are compared as texts.
namespace RowSort {
// Sorts rows[0..n) by their cells in `col`, as Dataset compares cells:
// ascending with nulls first, or descending with nulls last; texts by their
// bytes, or with `pinyin` in the order of TextOrder (each distinct text
// ranked once). Rows with equal cells keep their order. False (rows
// untouched) for a column of blobs or untyped values, which the caller
// sorts by comparing.
bool byColumn(const ColumnStore &col, quint32 *rows, size_t n, bool descending, bool pinyin = false);
} // namespace RowSort
