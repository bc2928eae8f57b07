#pragma once

// The application's ordered instruments. It owns them; one removed while a call of it is still
// pending is kept, marked removed, its waits cancelled, until that call has ended.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "session/instrument.h"
#include "session/instrument_table.h"

namespace app {

class CInstrumentCollection : public QObject, public session::AInstrumentTable {
    Q_OBJECT

public:
    explicit CInstrumentCollection(const session::CSessionContext& context,
                                   QObject* parent = nullptr);
    ~CInstrumentCollection() override;

    int InstrumentCount() const override { return static_cast<int>(instruments_.size()); }
    session::CInstrument* InstrumentAt(int index) const override;
    // Every instrument, in the list's order.
    QList<session::CInstrument*> All() const;

    session::CInstrument& Add(std::unique_ptr<session::CInstrument> instrument);
    session::CInstrument& AddNew();
    bool Remove(session::CInstrument* instrument);
    // Destroys every instrument (each drops its connection first) and empties the collection;
    // busy ones go once their calls have ended.
    void Clear();
    // Ends once every removed instrument has been destroyed.
    QCoro::Task<> WhenRemovalsDone();

    // Comparison without regard to case; nothing when no instrument matches.
    session::CInstrument* FindByName(const QString& name) const;
    // Its IP address or its host name.
    session::CInstrument* FindByAddress(const QString& address) const;

    // The instrument list file in the installation folder.
    QString ListFilePath() const;
    // Appends the instruments of the list file (none when it cannot be read) and returns how
    // many. Lines without a name or an address, or with a name already taken, make no instrument:
    // each is said once (status text and event notification) and kept, so every later SaveList
    // writes it back after the instruments for the operator to mend.
    int LoadList();
    bool SaveList() const;
    // What the last LoadList said about the lines it did not load.
    const QStringList& LoadMessages() const { return loadMessages_; }
    const QStringList& KeptLines() const { return keptLines_; }
    // The refused lines of a list read again in place of the earlier ones.
    void SetKeptLines(const QStringList& lines) { keptLines_ = lines; }

    // Instruments removed while busy and not yet destroyed.
    int PendingRemovals() const { return static_cast<int>(retired_.size()); }

private:
    void ReleaseRetired();

    const session::CSessionContext& context_;
    std::vector<std::unique_ptr<session::CInstrument>> instruments_;
    std::vector<std::unique_ptr<session::CInstrument>> retired_;
    QStringList keptLines_;
    QStringList loadMessages_;
};

}  // namespace app
