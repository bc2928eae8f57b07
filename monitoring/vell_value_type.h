#pragma once

// Typed values of measurement items, user-event thresholds and database columns. A consumer reads
// a value through the getter that its TypeName() names; every other getter gives the item of the
// default store, never a conversion of the value, and a setter of another type does nothing.
//
// A missing value is carried as its class's null marker (kNull), whose text form is empty.
//
// Format() rewrites the text form the object keeps, so an object must not be formatted from two
// threads at once.

#include <QString>
#include <QtGlobal>
#include <memory>

namespace monitoring {

class CVellValueType {
public:
    virtual ~CVellValueType() = default;

    CVellValueType(const CVellValueType&) = delete;
    CVellValueType& operator=(const CVellValueType&) = delete;

    // "BOOL", "long", "double", "CString", "CTime" or "CTimeSpan".
    const QString& TypeName() const { return typeName_; }

    virtual void SetTime(qint64 seconds);
    virtual void SetDouble(double value);
    virtual void SetString(const QString& value);
    virtual void SetBool(qint32 value);
    virtual void SetLong(qint32 value);
    virtual qint64 GetTime() const;
    virtual double GetDouble() const;
    virtual QString GetString() const;
    virtual qint32 GetBool() const;
    virtual qint32 GetLong() const;
    // The text form of the current value; empty for a null marker.
    virtual QString Format() const = 0;

    // A value of the same class and value, for records and thresholds that are copied.
    virtual std::unique_ptr<CVellValueType> Clone() const = 0;

protected:
    explicit CVellValueType(QLatin1String typeName);

    // Remembers and returns the text form.
    QString KeepText(QString text) const;

private:
    QString typeName_;
    mutable QString text_;

    // The default store, fixed at construction.
    const qint32 defaultLong_ = 0;
    const qint32 defaultBool_ = 0;
    const QString defaultString_;
    const double defaultDouble_ = 0.0;
};

class CVellBoolType final : public CVellValueType {
public:
    static constexpr QLatin1String kTypeName{"BOOL"};
    static constexpr qint32 kNull = 2;

    explicit CVellBoolType(qint32 value);

    void SetBool(qint32 value) override;
    qint32 GetBool() const override;
    QString Format() const override;
    std::unique_ptr<CVellValueType> Clone() const override;

private:
    qint32 value_;
};

class CVellLongType final : public CVellValueType {
public:
    static constexpr QLatin1String kTypeName{"long"};
    static constexpr qint32 kNull = 0x4A4D4120;

    explicit CVellLongType(qint32 value);

    void SetLong(qint32 value) override;
    qint32 GetLong() const override;
    QString Format() const override;
    std::unique_ptr<CVellValueType> Clone() const override;

private:
    qint32 value_;
};

class CVellDoubleType final : public CVellValueType {
public:
    static constexpr QLatin1String kTypeName{"double"};
    // Compared exactly; a value that is not a number is never the marker.
    static constexpr double kNull = -9.123e19;

    explicit CVellDoubleType(double value);

    void SetDouble(double value) override;
    double GetDouble() const override;
    QString Format() const override;
    std::unique_ptr<CVellValueType> Clone() const override;

private:
    double value_;
};

class CVellCStringType final : public CVellValueType {
public:
    static constexpr QLatin1String kTypeName{"CString"};

    explicit CVellCStringType(const QString& value);

    void SetString(const QString& value) override;
    QString GetString() const override;
    QString Format() const override;
    std::unique_ptr<CVellValueType> Clone() const override;

private:
    QString value_;
};

// A point in time, seconds since 1970, shown in local time.
class CVellCTimeType final : public CVellValueType {
public:
    static constexpr QLatin1String kTypeName{"CTime"};
    static constexpr qint64 kNull = 0;

    explicit CVellCTimeType(qint64 seconds);

    void SetTime(qint64 seconds) override;
    qint64 GetTime() const override;
    QString Format() const override;
    std::unique_ptr<CVellValueType> Clone() const override;

private:
    qint64 value_;
};

// A length of time in seconds; fixed once made, so it has no setter.
class CVellCTimeSpanType final : public CVellValueType {
public:
    static constexpr QLatin1String kTypeName{"CTimeSpan"};
    static constexpr qint64 kNull = 0;

    explicit CVellCTimeSpanType(qint64 seconds);

    qint64 GetTime() const override;
    QString Format() const override;
    std::unique_ptr<CVellValueType> Clone() const override;

private:
    qint64 value_;
};

}  // namespace monitoring
