#pragma once
// The skins' colour tables ("skin/<folder>/color_set.xml") and the size and font table ("syscfg/size_set.xml"),
// each read once from the home folder. Lookups fall back to the group "Default" for an item its group lacks.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>

#include <array>

class KivColorSet {
public:
    static const KivColorSet& sharedInstance(); // loads the skins KivUtil holds at the first call

    QColor GetColor(const QString& group, const QString& name) const; // of the current skin
    QColor GetColor(const QString& group, const QString& name, uint64_t skin) const;
    bool ColorExist(const QString& group, const QString& name) const;
    bool ColorExist(const QString& group, const QString& name, uint64_t skin) const;

    // Loads one skin's file and appends its table; a skin whose file does not load gets an empty table, so the
    // later skins keep their index.
    void initXML(const QString& folderName);

    KivColorSet() = default;

private:
    using Table = QHash<QString, QHash<QString, QColor>>;
    const QHash<QString, QColor>* Group(const QString& group, uint64_t skin) const; // null when absent
    QList<Table> m_ColorDict;
};

class KivSizeSet {
public:
    static const KivSizeSet& sharedInstance();

    // Size class 3: the item's "Ivalue" times the fourth rate, else its "Ivalue3" unscaled; 0 when not found.
    double GetFValue(const QString& group, const QString& name, double em0, double em1, double em2,
                     double em3) const;
    double GetFont(const QString& group, const QString& name) const;
    double GetSize(const QString& group, const QString& name) const;
    double GetImgSize(const QString& group, const QString& name) const;
    QFont GetBoldFont(const QString& group, const QString& name) const;
    bool isFontBold(const QString& group, const QString& name) const; // the group's own item only

    void initXML(const QString& path); // replaces the table with the file's

    KivSizeSet() = default;

private:
    using Item = QHash<QString, QString>;
    const Item* Find(const QString& group, const QString& name) const;
    QHash<QString, QHash<QString, Item>> m_IValueDict;
    std::array<double, 5> m_font{};
    std::array<double, 5> m_size{};
    std::array<double, 5> m_imgSize{};
};
