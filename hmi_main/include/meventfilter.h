// Application-wide event filter: screen presses and key presses become
// screenTouchSig(), the MCU's beep key event becomes mcuPlayBeepSig(), and
// playSound() plays the key beep when the settings allow it.
#pragma once

#include <QObject>

class BeepSound;
class QEvent;

class MEventFilter : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; replaceable so that tests control time.
    using Clock = qint64 (*)();

    static MEventFilter* GetInstance();
    static void ReleaseInstance();
    static void setClock(Clock clock);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Takes ownership; the filter holds no sound until one is given.
    void setBeepSound(BeepSound* sound);

signals:
    void mcuPlayBeepSig();
    void screenTouchSig();

public slots:
    void playSound();

private:
    explicit MEventFilter(QObject* parent = nullptr);
    ~MEventFilter() override;

    static bool windowPassed(qint64 now, qint64 last);

    BeepSound* m_beepSound = nullptr;
};
