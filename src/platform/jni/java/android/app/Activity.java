package android.app;

import android.content.Intent;
import android.view.Window;
import com.zarnovel.sim.Device;
import com.zarnovel.sim.UiThread;

public class Activity extends android.content.Context {
  public final void runOnUiThread(Runnable action) {
    if (action == null)
      throw new NullPointerException("runnable");
    // The UI thread is another thread than the engine's: the task runs there later, and
    // what it throws does not reach the caller.
    UiThread.post(action);
  }

  public final void setVolumeControlStream(int streamType) {
    Device.setVolumeControlStream(streamType);
  }

  public final int getVolumeControlStream() { return Device.volumeControlStream(); }

  public Intent getIntent() { return Device.launchIntent(); }

  public void startActivity(Intent intent) {
    if (intent == null)
      throw new NullPointerException("intent");
    Device.activityStarted(intent);
  }

  public Window getWindow() {
    Device.throwIfWindowFails("getWindow");
    return new Window();
  }
}
