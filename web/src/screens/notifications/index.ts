export { NotificationsScreen, notificationAge, categoryLook } from "./NotificationsScreen";
