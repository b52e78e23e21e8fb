#pragma once
#include <QMap>
#include <QString>

class Connection;

// A register small enough to count by hand, for the stocktake suites:
//   departments 总部 (00) > 办公室 (0001) > 档案室 (000101), and 财务部 (0002);
//   places 一楼库房 and 二楼办公区; category 0001 办公家具;
//   eight items, 00010001 … 00010008 ("A1" … "A8"):
//     A1 办公室 一楼库房 state 0     A5 财务部 一楼库房 state 1
//     A2 办公室 一楼库房 state 1     A6 办公室 一楼库房 state 4 (written off)
//     A3 办公室 二楼办公区 state 1   A7 办公室 二楼办公区 state 2 (lent out)
//     A4 档案室 一楼库房 state 0     A8 财务部 二楼办公区 state 3 (under repair)
namespace SmallRegister {
// Fills the register; the items' Ids by their short names ("A1" …).
QMap<QString, qint64> fill(Connection &conn);
// The code of a short name: "A3" -> "00010003".
QString code(const QString &shortName);
} // namespace SmallRegister
