/*
 * Plays a beep from a sound file through a QSound that each FileBeepSound creates, owns and
 * deletes.
 */
#include "beep_sound.h"

#include <QSound>

BeepSound::~BeepSound() = default;

FileBeepSound::FileBeepSound(const QString& file)
    : m_sound(new QSound(file))
{
}

FileBeepSound::~FileBeepSound()
{
    delete m_sound;
}

bool FileBeepSound::isFinished() const
{
    return m_sound->isFinished();
}

void FileBeepSound::play()
{
    m_sound->play();
}
