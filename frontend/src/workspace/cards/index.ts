// What pages take from the card family.
export { cardFor } from './cardTable'
export { directionOf, type CardProps, type CardStyle, type CardUser } from './cardProps'
export { default as CommonCopy } from './CommonCopy.vue'
export { default as CommonMessage } from './CommonMessage.vue'
export { default as RobotTypeIcon } from './RobotTypeIcon.vue'
export { msgTypeName, unknownTypeText } from './messageKinds'
