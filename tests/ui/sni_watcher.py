"""A panel's StatusNotifierWatcher for python-dbusmock: it takes item
registrations and says a host is there. Loaded as a template, so the method
is in place before the name is on the bus: an item that registers the moment
the watcher appears is heard, as it is by a real panel."""

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethod(MAIN_IFACE, 'RegisterStatusNotifierItem', 's', '', '')
    mock.AddProperties(MAIN_IFACE, {'IsStatusNotifierHostRegistered': True, 'ProtocolVersion': 0})
