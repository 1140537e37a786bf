// A minimal Qt plugin for the plugin manager's tests.
#include <QObject>
#include <QtPlugin>

// The same interface and id are declared in the test, so qobject_cast there recognises this
// plugin's instance.
class ProbeInterface {
  public:
    virtual ~ProbeInterface() {}
    virtual int answer() = 0;
};
Q_DECLARE_INTERFACE(ProbeInterface, "Our.Test.ProbeInterface")

class ProbePlugin : public QObject, public ProbeInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "Our.Test.ProbeInterface" FILE "test_plugin.json")
    Q_INTERFACES(ProbeInterface)

  public:
    // The test checks for this fixed value to confirm the call reached the plugin.
    int answer() override { return 42; }
};

#include "test_plugin.moc"
