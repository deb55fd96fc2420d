// The lock on the user's folders in one process: the same folder named twice is locked once, and a start that finds
// a later folder held gives up the locks it took on the earlier ones.

#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::SingleInstance;

TEST(SingleInstance, TheSameFolderNamedTwiceIsLockedOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("qinghe"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(folder, home.filePath(QStringLiteral("link"))));
    SingleInstance instance({folder, folder + QStringLiteral("/"), home.filePath(QStringLiteral("link"))}, {});
    EXPECT_EQ(instance.state(), SingleInstance::State::First) << instance.error().toStdString();
    EXPECT_EQ(instance.heldFolders(), QStringList{folder});
}

TEST(SingleInstance, AStartThatEndsGivesUpTheLocksItTook)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    const QString cache = home.filePath(QStringLiteral("cache"));
    SingleInstance holder({cache}, {});
    ASSERT_EQ(holder.state(), SingleInstance::State::First);
    {
        // The holder's loop is not running here, so it takes no calls.
        SingleInstance second({data, cache}, {});
        EXPECT_EQ(second.state(), SingleInstance::State::Unreachable);
        EXPECT_EQ(second.folder(), cache);
        EXPECT_TRUE(second.heldFolders().isEmpty());
        SingleInstance third({data}, {});
        EXPECT_EQ(third.state(), SingleInstance::State::First) << "the data folder's lock went with the second start";
    }
}
