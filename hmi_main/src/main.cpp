#include <QApplication>
#include <QTextCodec>
#include <cstdio>

#include "MyReverseCallback.h"
#include "beep_sound.h"
#include "mainappprotocolcomm.h"
#include "meventfilter.h"
#include "startup_routine.h"

int main(int argc, char* argv[])
{
    // Diagnostics are whole lines; keep them in order when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication* app = new QApplication(argc, argv);
    MEventFilter* filter = MEventFilter::GetInstance();
    app->installEventFilter(filter);
    // The key beep is optional: HMI_BEEP_SOUND names a sound file to play.
    const QString beepFile = qEnvironmentVariable("HMI_BEEP_SOUND");
    if (!beepFile.isEmpty())
        filter->setBeepSound(new FileBeepSound(beepFile));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    // The reverse callbacks are wanted only while the application starts.
    MyReverseCallback* callback = new MyReverseCallback;
    callback->registerReverseCallback();
    runStartupRoutine();
    callback->unRegisterReverseCallback();
    delete callback;

    const int status = app->exec();
    // The reader thread calls into the framework, whose objects go with the
    // process's exit handlers: it ends here, before anything is torn down.
    kxappframework::MainAppProtocolComm::GetInstance()->Close();
    MEventFilter::ReleaseInstance();
    delete app;
    return status;
}
