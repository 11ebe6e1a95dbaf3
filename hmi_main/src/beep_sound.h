// The key beep that MEventFilter::playSound() plays.
#pragma once

#include <QString>

class QSound;

class BeepSound {
public:
    virtual ~BeepSound();
    virtual bool isFinished() const = 0;
    virtual void play() = 0;
};

// A beep played from a sound file.
class FileBeepSound : public BeepSound {
public:
    explicit FileBeepSound(const QString& file);
    ~FileBeepSound() override;
    bool isFinished() const override;
    void play() override;

private:
    QSound* m_sound;
};
