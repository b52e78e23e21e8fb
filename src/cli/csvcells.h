#pragma once
#include <QList>
#include <QStringList>
#include <string>
#include <vector>

class RowBatch;

// Rows of a batch as CSV lines, written from the column storage straight
// into bytes: texts as their UTF-8, numbers and dates by formatters of
// their own. Each line is the one formatReportValue() and
// TableExport::csvField() give for the same values, byte for byte, without
// a QString or a QVariant per cell: a list of millions of rows is written
// in about the time the server takes to send it. Values no fast form covers
// (other formats, a column of no single type, a text that is not clean
// UTF-8) go through those two functions.
class CsvCells {
public:
    // `index`: the field of each CSV column in the batches; `formats`: its
    // report format (a money column's is "0.00").
    CsvCells(const RowBatch &batch, const QList<int> &index, const QStringList &formats);
    // Row `row` of `batch` (a batch of the same statement) as one line.
    void appendLine(std::string &out, const RowBatch &batch, int row) const;
    // Text as one CSV field, as TableExport::csvField() writes it.
    static void appendField(std::string &out, const char *p, size_t n);

private:
    enum class Form { Slow, Text, Whole, Cents, ZeroHash, Rounded, DateAuto, Date, Empty };
    struct Column {
        int field = 0;
        Form form = Form::Slow;
        QString format;
    };
    void appendSlow(std::string &out, const RowBatch &batch, const Column &c, int row) const;
    std::vector<Column> m_columns;
};
